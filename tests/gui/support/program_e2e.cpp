/*
 * Supports end-to-end tests by recording and measuring the sound a program plays, by building the
 * main window inside the test process, and by driving or reading a window on a TXvfbSession. A
 * recorder child writes the private PulseAudio sink's output to a raw file, and each look at the
 * sound rereads that file from its beginning. Start must come before ProgramEnvironment and
 * Record, which depend on the server and, for the former, on the ALSA file written there. Waits
 * run through TXvfbSession::WaitFor and end in an empty, null or false result when its time is up.
 */
#include "gui/support/program_e2e.h"

#include "app/composition.h"
#include "gui/mainwindow/main_form.h"
#include "gui/mainwindow/onair_dialogs.h"
#include "gui/support/gui_test.h"
#include "support/stereo_wav.h"

#include <QApplication>
#include <QString>
#include <QTreeView>
#include <QWidget>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>

namespace ondavera::test {

TPulseCapture::TPulseCapture(std::string folder) : folder_(std::move(folder)) {}

TPulseCapture::~TPulseCapture() {
    // recorder_ is -1 until Record, and again after a failed spawn. kill() with -1 would signal
    // every process this user may signal, so only a positive pid gets through.
    if (recorder_ > 0) {
        ::kill(recorder_, SIGTERM);
        // The recorder is ended and reaped while the sound server still stands: server_ is a
        // member and is destroyed after this body.
        WaitChildExit(recorder_, std::chrono::seconds(30));
    }
}

bool TPulseCapture::Start() {
    if (!server_.Start()) {
        return false;
    }
    // Only the default device: probing the system's plugin devices is slow under the sanitizers.
    std::ofstream(folder_ + "asound.conf") << "pcm.!default { type pulse server \"" << server_.Server() << "\" }\n";
    return true;
}

std::vector<std::string> TPulseCapture::ProgramEnvironment() const {
    // ALSA_CONFIG_PATH takes the place of ALSA's usual configuration, so the program sees the one
    // device that Start wrote. The server is named again for clients that speak to PulseAudio
    // directly.
    return {"ALSA_CONFIG_PATH=" + folder_ + "asound.conf", "PULSE_SERVER=" + server_.Server(),
            "JACK_NO_START_SERVER=1"};
}

bool TPulseCapture::Record() {
    const std::string file = folder_ + "capture.raw";
    // Bytes of an earlier recording would satisfy the size check below before the new recorder has
    // written anything.
    std::filesystem::remove(file);
    // "exec" lets parec take over the shell's process, so recorder_ is parec's own pid and the
    // destructor's SIGTERM reaches it. Its errors go to parec.log, while the redirection sends the
    // samples to the file.
    recorder_ = SpawnChild({"sh", "-c",
                            "exec parec --device=null.monitor --format=s16le --rate=" + std::to_string(Rate) +
                                " --channels=2 --latency-msec=20 --raw > '" + file + "'"},
                           {"PULSE_SERVER=" + server_.Server()}, folder_ + "parec.log");
    // The null sink runs on its own clock: silence arrives as soon as the recorder is in.
    return recorder_ > 0 && TXvfbSession::WaitFor([&] {
               std::error_code ec;
               // On failure file_size returns the largest value, which would pass the comparison,
               // hence the check of ec after it. 4096 bytes are 1024 stereo frames, about 23 ms.
               return std::filesystem::file_size(file, ec) > 4096 && !ec;
           });
}

std::vector<float> TPulseCapture::Left() const {
    std::ifstream in(folder_ + "capture.raw", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> left;
    left.reserve(bytes.size() / 4);
    // A frame is four bytes, the left sample first and the right one skipped. The recorder may
    // still be writing, so an incomplete frame at the end is left out: 10 bytes give 2 samples.
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        // Little-endian bytes 00 C0 make 0xC000, which is -16384 as 16 bits and -0.5 after the
        // division. Going through unsigned char keeps a low byte of 0x80 or more from extending
        // its sign over the high byte.
        const auto sample = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
        left.push_back(static_cast<float>(sample) / 32768.0f);
    }
    return left;
}

namespace {
// A dropout of a loaded machine reaches the sink's monitor as exact zeros: they are no sound.
bool Sounding(float sample) {
    return sample != 0.0f;
}
} // namespace

// Both out parameters are rewritten at each poll, so after false they hold the last attempt, and
// `start` may be npos. `level` decides only where the sound starts; from there each non-zero
// sample counts, however quiet, and dropouts lengthen the wait.
bool TPulseCapture::WaitForSound(std::vector<float>& heard, std::size_t& start, float level) const {
    return TXvfbSession::WaitFor([&] {
        heard = Left();
        start = FirstSound(heard, level);
        // npos has to be ruled out first, as it would carry the iterator below far past the end.
        return start != std::string::npos &&
               static_cast<std::size_t>(std::count_if(heard.begin() + static_cast<std::ptrdiff_t>(start), heard.end(),
                                                      Sounding)) > Rate;
    });
}

std::size_t TPulseCapture::FirstSound(const std::vector<float>& samples, float level, std::size_t from) {
    for (std::size_t i = from; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > level) {
            return i;
        }
    }
    return std::string::npos;
}

double TPulseCapture::Frequency(const std::vector<float>& samples, std::size_t from, std::size_t count) {
    // The median period between rising zero crossings (placed between samples): a dropout
    // under load leaves a gap that a plain count of crossings would read as a lower tone. The
    // gap's own samples are not counted, so a long one does not leave the span without a tone.
    std::vector<double> periods;
    double last = -1.0;
    // Index of the last sounding sample. When it isn't i - 1, a gap lies between the two.
    std::size_t previous = std::string::npos;
    for (std::size_t i = from; i < samples.size() && count > 0; ++i) {
        if (!Sounding(samples[i])) {
            continue;
        }
        --count;
        if (previous != std::string::npos && samples[previous] < 0.0f && samples[i] > 0.0f) {
            // The zero is placed by a straight line between the two samples: -0.1 at 100 and 0.3
            // at 101 give 100 + 0.1 / 0.4 = 100.25.
            const double at = static_cast<double>(previous) + samples[previous] / (samples[previous] - samples[i]);
            // A crossing that spans a gap has no exact place, so it neither ends a period nor
            // begins one. A gap elsewhere within a period makes just that one value too long, and
            // the median passes over it.
            if (last >= 0.0 && i == previous + 1) {
                periods.push_back(at - last);
            }
            last = i == previous + 1 ? at : -1.0;
        }
        previous = i;
    }
    // Fewer than two usable crossings in a row give no period, and the answer is 0.
    if (periods.empty()) {
        return 0.0;
    }
    // Only the middle element has to be in its sorted place; with an even number of periods it is
    // the upper of the two middle ones. A median of 100 samples gives 44100 / 100 = 441 Hz.
    std::nth_element(periods.begin(), periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2), periods.end());
    return Rate / periods[periods.size() / 2];
}

void WriteToneSteps(const std::string& file, const std::vector<std::pair<double, double>>& steps) {
    constexpr int Rate = TPulseCapture::Rate;
    // Each entry is the frame where a step ends, counted from the file's start. Steps of 1 s and
    // 0.5 s end at 44100 and 66150, and frame 44100 already belongs to the second.
    std::vector<std::pair<std::int64_t, double>> ends;
    std::int64_t frames = 0;
    for (const auto& [frequency, seconds] : steps) {
        frames += static_cast<std::int64_t>(seconds * Rate);
        ends.emplace_back(frames, frequency);
    }
    WriteStereoWav16(file, Rate, frames, [&](std::int64_t frame) {
        double frequency = ends.back().second;
        for (const auto& [end, f] : ends) {
            if (frame < end) {
                frequency = f;
                break;
            }
        }
        // The phase is taken from the file's first frame, not the step's, so the wave may jump
        // where the frequency changes. The peak is 0.2 * 32767, about 6553.
        const auto v = static_cast<std::int16_t>(
            std::lround(0.2 * 32767.0 * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(frame) / Rate)));
        return StereoSample{v, v};
    });
}

void TProgramTest::SetUpTestSuite() {
    ComposeProgram();
}

void TProgramTest::TearDown() {
    // The window goes first, while the instance it was built on still exists. Events left over are
    // then delivered before Finalize, and a test that never called Open has no instance to close.
    form_.reset();
    SetGUIInstance(nullptr);
    if (instance_) {
        EXPECT_TRUE(DrainEvents(*instance_));
        instance_->Finalize();
        instance_ = nullptr;
    }
    ::unsetenv("ONDAVERA_AUDIO");
}

void TProgramTest::Write(const std::string& file, const std::string& text) {
    std::ofstream(dir_.Path() / file) << text;
}

void TProgramTest::Open(int width, int height, bool nullOutput) {
    // The layout only: no sound card is opened in this process, unless the test asks.
    if (nullOutput) {
        ::setenv("ONDAVERA_AUDIO", "null", 1);
    } else {
        ::unsetenv("ONDAVERA_AUDIO");
    }
    instance_ = Ref<IOndaveraInstance>(MakeRef<TOndaveraInstance>(dir_.Folder()));
    instance_->Initialize();
    // Set before the form is made and cleared in TearDown after it is gone, so the window never
    // lives without a GUI instance.
    SetGUIInstance(instance_.get());
    // The windows of the loaded modules and the dialogs the playout mode installs before it
    // builds the window.
    RegisterModuleWindows(*instance_);
    InstallOnAirDialogs(*instance_);
    form_ = std::make_unique<TAutoMainForm>();
    form_->Create();
    form_->resize(width, height);
    form_->show();
    // Runs the events of the resize and the show, so that points asked for through InWindow come
    // from a window already laid out.
    ASSERT_TRUE(DrainEvents(*instance_));
}

QPoint TProgramTest::InWindow(const QWidget* widget, QPoint local) const {
    // mapTo requires `widget` to be a descendant of the form, so Open must have run.
    return widget->mapTo(form_.get(), local);
}

std::string WaitForMainWindow(const TXvfbSession& x) {
    std::string window;
    TXvfbSession::WaitFor([&] {
        const auto named = x.WindowsNamed("^Ondavera - ");
        if (!named.empty()) {
            window = named.front();
        }
        return !window.empty();
    });
    return window;
}

QTreeView* WaitForListingView(const QWidget& within) {
    QTreeView* view = nullptr;
    TXvfbSession::WaitFor([&] {
        // The wait blocks the GUI thread itself, so the list can fill only if its events are run
        // here.
        QApplication::processEvents();
        for (QTreeView* v : within.findChildren<QTreeView*>()) {
            if (v->isVisible() && v->model() && v->model()->rowCount(v->rootIndex()) > 0) {
                view = v;
            }
        }
        return view != nullptr;
    });
    return view;
}

// Take `before` ahead of the action that opens the window. A list taken later would already hold
// the new window, and the wait would run out.
std::string WaitForNewWindow(const TXvfbSession& x, pid_t pid, const std::vector<std::string>& before) {
    std::string found;
    TXvfbSession::WaitFor([&] {
        for (const std::string& id : x.WindowsOf(pid)) {
            found = std::find(before.begin(), before.end(), id) == before.end() ? id : found;
        }
        return !found.empty();
    });
    return found;
}

bool WaitForAutomation(const TXvfbSession& x, QPoint button) {
    return TXvfbSession::WaitFor([&] {
        // An unreadable grab gives an invalid colour whose channels are 0, which counts as not red
        // yet, so the poll goes on.
        const QColor c = x.Pixel(button + QPoint(0, 8));
        return c.red() > 180 && c.green() < 90 && c.blue() < 90;
    });
}

// A single xdotool call makes the whole drag, with the pauses inside it. From (100,100) to
// (300,200) the pointer passes (106,102), (130,106), (200,150) and (300,200), then moves on to
// (302,201) before the release, which gives the target one more move event after the arrival.
void DragByHand(const TXvfbSession& x, QPoint from, QPoint to) {
    auto point = [](QPoint p) { return std::to_string(p.x()) + " " + std::to_string(p.y()); };
    (void)x.Run("xdotool mousemove " + point(from) + " sleep 0.2 mousedown 1 sleep 0.2 mousemove " +
                point(from + QPoint(6, 2)) + " sleep 0.2 mousemove " + point(from + QPoint(30, 6)) +
                " sleep 0.5 mousemove " + point((from + to) / 2) + " sleep 0.3 mousemove " + point(to) +
                " sleep 0.3 mousemove " + point(to + QPoint(2, 1)) + " sleep 0.5 mouseup 1");
}

QImage Grab(const TXvfbSession& x, const QRect& area, const std::string& file) {
    (void)x.Run("import -window root -crop " + std::to_string(area.width()) + "x" + std::to_string(area.height()) + "+" +
                std::to_string(area.x()) + "+" + std::to_string(area.y()) + " +repage '" + file + "'");
    // The image is null when the file can't be read.
    return QImage(QString::fromStdString(file));
}

// All three channels must be below `level`, so a saturated red is not dark. A null image has no
// pixels and answers false.
bool HasDarkPixels(const QImage& image, int level) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() < level && c.green() < level && c.blue() < level) {
                return true;
            }
        }
    }
    return false;
}

} // namespace ondavera::test
