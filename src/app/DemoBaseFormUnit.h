// The base window of the demo programs: a banner of three pictures across the top
// (a fixed left part, a middle part stretched to fill, a fixed right part), each of
// which opens the support page in the desktop's web browser, and a main panel
// below it for the derived window's controls.
#pragma once
#include <QLabel>
#include <QWidget>
#include <functional>
#include <string>

class QFrame;

// Sizes in the forms are those of the whole window, frame included; Qt sizes the
// client area, so the classic frame (4-pixel borders, a 31-pixel caption) comes off.
constexpr int kFormFrameWidth = 8, kFormFrameHeight = 39;

// A picture that answers a click.
class TwkImage : public QLabel {
 public:
  explicit TwkImage(QWidget* Parent = nullptr) : QLabel(Parent) {}
  std::function<void()> OnClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* Event) override;
};

class TwkDemoBaseForm : public QWidget {
 public:
  explicit TwkDemoBaseForm(QWidget* Parent = nullptr);

  QFrame* pnlLogo;
  TwkImage* imLogoLeft;
  TwkImage* imLogoMiggle;
  TwkImage* imLogoRight;
  QFrame* pnlMain;

  // The address the banner opens.
  virtual std::string GetSupportUrl() const;
  // Opens GetSupportUrl with the desktop's "open" (the user's web browser).
  void imLogoLeftClick();
};
