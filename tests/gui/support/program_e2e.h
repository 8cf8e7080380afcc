#pragma once

#include "core/instance/instance.h"
#include "gui/mainwindow/auto_main_form.h"
#include "gui/support/xvfb_session.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

class QTreeView;

namespace ondavera::test {

// What the program plays, heard outside it: its sound cards are ALSA's default device only,
// playing into a PulseAudio null sink of the test's own, whose monitor is recorded to a file
// (16-bit stereo at `Rate`).
class TPulseCapture {
public:
    static constexpr int Rate = 44100;

    explicit TPulseCapture(std::string folder);
    ~TPulseCapture();
    TPulseCapture(const TPulseCapture&) = delete;
    TPulseCapture& operator=(const TPulseCapture&) = delete;

    bool Start();
    // The environment that sends the program's sound there.
    std::vector<std::string> ProgramEnvironment() const;
    // Starts recording the sink's monitor from now on; the file starts empty.
    bool Record();
    // The left channel recorded so far, in [-1, 1].
    std::vector<float> Left() const;
    // Waits until a second of sound (louder than `level`) is recorded: the samples, and where
    // the sound starts. False after the hang detector's bound.
    bool WaitForSound(std::vector<float>& heard, std::size_t& start, float level = 0.05f) const;

    // The first sample from `from` on louder than `level`; npos when none.
    static std::size_t FirstSound(const std::vector<float>& samples, float level, std::size_t from = 0);
    // The tone of `count` samples of sound from `from` (a dropout's silence skipped), from its
    // zero crossings.
    static double Frequency(const std::vector<float>& samples, std::size_t from, std::size_t count);

private:
    std::string folder_;
    TPulseServer server_;
    pid_t recorder_ = -1;
};

// A WAV of 16-bit stereo sine stretches at a fifth of full scale: (frequency, seconds) each.
void WriteToneSteps(const std::string& file, const std::vector<std::pair<double, double>>& steps);

// The program's own composition in this process: the main window built as the playout mode
// builds it, to learn where its controls sit before the real program runs under Xvfb.
class TProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void TearDown() override;

    void Write(const std::string& file, const std::string& text);
    // The instance on the test's folder and the window at this size; its sound on the null
    // output, or with `nullOutput` false on the machine's sound devices (the environment's ALSA).
    void Open(int width, int height, bool nullOutput = true);
    // The point of `widget`'s `local` point in the main window (which sits at 0,0 on the root).
    QPoint InWindow(const QWidget* widget, QPoint local) const;

    TTempDir dir_;
    Ref<IOndaveraInstance> instance_;
    std::unique_ptr<TAutoMainForm> form_;
};

// The program's main window, once shown; empty when it never was.
std::string WaitForMainWindow(const TXvfbSession& x);
// The visible list of `within` (a browser page, say) once it lists rows; null when none did.
QTreeView* WaitForListingView(const QWidget& within);
// The first window of `pid` not among `before`, once there; empty when none came.
std::string WaitForNewWindow(const TXvfbSession& x, pid_t pid, const std::vector<std::string>& before);
// Whether the control bar's AUTO button at `button` came to show automation on (red).
bool WaitForAutomation(const TXvfbSession& x, QPoint button);

// A drag with the pointer, paced as a hand moves: the button down at `from`, past the drag
// distance, over to `to`, and up there.
void DragByHand(const TXvfbSession& x, QPoint from, QPoint to);

// `area` of the root window (see TXvfbSession::Screenshot) as an image.
QImage Grab(const TXvfbSession& x, const QRect& area, const std::string& file);
// Whether `image` holds a pixel darker than `level` in each colour (text drawn on a light ground).
bool HasDarkPixels(const QImage& image, int level = 90);

} // namespace ondavera::test
