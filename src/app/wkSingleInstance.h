// One download manager per user: the first program holds a lock file in its state
// folder and listens on a local socket beside it; a later one hands its URLs to the
// first through that socket and ends. The socket and its folder are the user's
// own, and what arrives is taken as URLs only (one a line, checked like any other).
#pragma once
#include <QLockFile>
#include <QObject>
#include <QStringList>
#include <memory>

class QLocalServer;
class QLocalSocket;

class TwkSingleInstance : public QObject {
  Q_OBJECT

 public:
  // Larger messages are no list of URLs; the connection is dropped.
  static constexpr qint64 kMaxMessage = 1 << 20;

  // StateFolder: the folder of the lock file and the socket (created if missing).
  explicit TwkSingleInstance(const QString& StateFolder, QObject* Parent = nullptr);
  ~TwkSingleInstance() override;

  // Takes the lock and listens: true for the first program. False when another
  // holds it (or the socket cannot be made; Error says why).
  bool Become(QString& Error);
  // Hands URLs to the program that holds the lock, waiting at most TimeoutMs for it
  // to take them. False with a message when it cannot be reached.
  bool Hand(const QStringList& URLs, int TimeoutMs, QString& Error) const;

  QString SocketPath() const;

 signals:
  // URLs from another program (an empty list: it was started without, to show
  // the window).
  void UrlsReceived(const QStringList& URLs);

 private:
  void Accept();
  QString FFolder;
  std::unique_ptr<QLockFile> FLock;
  QLocalServer* FServer = nullptr;
};
