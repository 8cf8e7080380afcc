#pragma once

#include "core/object/interface.h"
#include "gui/framework/clock_timer.h"

#include <QWidget>

#include <memory>
#include <string>

class QLabel;

namespace ondavera {

class IBaseMessage;
class IInstanceData;
class TVCLMessageQueue;

// The splash screen the on-air modes show while the main window is built: the program's
// version and the latest status line of the system log. It closes itself 3 seconds (on the
// clock service) after it was created, once the window thread runs its events.
class TSplashForm : public QWidget {
public:
    TSplashForm(QWidget* owner, IInstanceData* instance);
    ~TSplashForm() override;

    // Creates and shows the splash; SplashForm() points to it until it closes.
    static void ShowSplash(IInstanceData* iInstance);
    static TSplashForm* SplashForm();

    QLabel* Version() const { return lblVersion_; }
    QLabel* Status() const { return lblStatus_; }

private:
    void HandleMessage(const Ref<IBaseMessage>& message);
    void ShowStatus(const std::string& text);

    IInstanceData* instance_;
    QLabel* picture_;
    QLabel* lblVersion_;
    QLabel* lblStatus_;
    TClockTimer timClose_;
    std::unique_ptr<TVCLMessageQueue> queue_;
};

// Sets the status line of the splash when one is shown; otherwise does nothing.
void SetSplashStatus(const std::string& iText);

// "major.minor.release Build n" of the program.
std::string ProgramVersionText();

} // namespace ondavera
