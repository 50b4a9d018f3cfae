#include "app/wkSingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

namespace {

// The end of a message: a line of its own, so that a cut connection is no message.
const char* const kEnd = ".";
const char* const kTaken = "ok\n";

}  // namespace

TwkSingleInstance::TwkSingleInstance(const QString& StateFolder, QObject* Parent)
    : QObject(Parent), FFolder(StateFolder) {}

TwkSingleInstance::~TwkSingleInstance() = default;

QString TwkSingleInstance::SocketPath() const { return QDir(FFolder).filePath("instance.socket"); }

bool TwkSingleInstance::Become(QString& Error) {
  // The folder of the socket is the user's own: nobody else may reach the socket.
  if (!QDir(FFolder).exists()) {
    if (!QDir().mkpath(FFolder)) {
      Error = "cannot create " + FFolder;
      return false;
    }
    QFile::setPermissions(FFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  FLock = std::make_unique<QLockFile>(QDir(FFolder).filePath("instance.lock"));
  // A lock left by a program that was killed is taken over: QLockFile looks whether
  // the process that wrote it still runs.
  if (!FLock->tryLock(0)) {
    FLock.reset();
    return false;
  }
  FServer = new QLocalServer(this);
  FServer->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(SocketPath());
  if (!FServer->listen(SocketPath())) {
    Error = "cannot listen on " + SocketPath() + ": " + FServer->errorString();
    return true;  // the first program still: it runs, without taking URLs from others
  }
  connect(FServer, &QLocalServer::newConnection, this, &TwkSingleInstance::Accept);
  return true;
}

void TwkSingleInstance::Accept() {
  while (QLocalSocket* Socket = FServer->nextPendingConnection()) {
    Socket->setParent(this);
    auto Buffer = std::make_shared<QByteArray>();
    connect(Socket, &QLocalSocket::disconnected, Socket, &QObject::deleteLater);
    connect(Socket, &QLocalSocket::readyRead, this, [this, Socket, Buffer] {
      Buffer->append(Socket->readAll());
      if (Buffer->size() > kMaxMessage) {
        Socket->abort();
        return;
      }
      QStringList Lines = QString::fromUtf8(*Buffer).split('\n');
      // Whole once its end line has arrived (the text after the last break is
      // still on its way).
      Lines.removeLast();
      if (Lines.isEmpty() || Lines.last() != kEnd) return;
      Lines.removeLast();
      Buffer->clear();
      Socket->write(kTaken);
      Socket->flush();
      Socket->disconnectFromServer();
      emit UrlsReceived(Lines);
    });
  }
}

bool TwkSingleInstance::Hand(const QStringList& URLs, int TimeoutMs, QString& Error) const {
  QDeadlineTimer Deadline(TimeoutMs);
  QLocalSocket Socket;
  // The first program may still be starting: its socket appears a moment after its
  // lock.
  for (;;) {
    Socket.connectToServer(SocketPath());
    if (Socket.waitForConnected(static_cast<int>(std::max<qint64>(1, Deadline.remainingTime())))) break;
    if (Deadline.hasExpired()) {
      Error = "the running wkdownload does not answer on " + SocketPath() + ": " + Socket.errorString();
      return false;
    }
    Socket.abort();
    QThread::msleep(100);
  }
  QByteArray Message;
  for (const QString& U : URLs) {
    QString Line = U;
    Line.remove('\n').remove('\r');
    Message += Line.toUtf8() + "\n";
  }
  Message += QByteArray(kEnd) + "\n";
  Socket.write(Message);
  if (!Socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(1, Deadline.remainingTime())))) {
    Error = "cannot send the URLs to the running wkdownload: " + Socket.errorString();
    return false;
  }
  QByteArray Answer;
  while (!Answer.contains('\n')) {
    if (!Socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, Deadline.remainingTime())))) {
      Error = "the running wkdownload did not take the URLs: " + Socket.errorString();
      return false;
    }
    Answer += Socket.readAll();
  }
  return Answer == kTaken;
}
