// The system log viewer opened over 100,000 entries (bound to the log, sorted newest first,
// filtered, shown and painted once), against a bare pass that formats the same entries' time
// and message texts. Offscreen platform; prints the medians and "ratio: X" (the viewer over
// the bare pass; the goal is at most 1.3).
#include "core/log/logger.h"
#include "core/text/datetime.h"
#include "dialogs/info/system_log_viewer.h"
#include "gui/framework/gui_session.h"
#include "support/service_instance.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace ondavera;
using TClock = std::chrono::steady_clock;

// Lines as a station's log has them: player starts, device notes, warnings, the odd error.
std::string Message(int i) {
    // The moduli below are the lengths of these tables, 4 and 5, written by hand, so a table that
    // shrinks must take its modulus with it. Entry 6 falls in case 0 and reads: Cart 3 started
    // "Running Home" (6).
    static const char* const players[] = {"Player 1", "Player 2", "Cart 3", "PFL"};
    static const char* const titles[] = {"Harbour Lights", "Running Home", "Blue Summer", "Midnight Echo",
                                         "River Song"};
    switch (i % 6) {
    case 0:
        return std::string(players[i % 4]) + " started \"" + titles[i % 5] + "\" (" + std::to_string(i) + ")";
    case 1:
        return "Device \"Studio Out " + std::to_string(i % 3) + "\" opened at 48000 Hz";
    case 2:
        return "Loaded playlist /srv/audio/day-" + std::to_string(i % 31) + ".opl with " +
               std::to_string(100 + i % 400) + " items";
    case 3:
        return "Connection to stream.example:8000 lost, retrying in 10 s";
    case 4:
        return "Database \"Music\" answered in " + std::to_string(i % 900) + " ms";
    default:
        return "Error loading /srv/audio/missing-" + std::to_string(i) + ".mp3: file not found";
    }
}

// Uses the same i % 6 as Message, so the order of this table must follow its cases: entry 3 is the
// lost connection and gets lcWarning, entry 5 the missing file and gets lcError.
TLogCategory Category(int i) {
    static const TLogCategory categories[] = {lcPlaylist, lcInfo, lcInfo, lcWarning, lcDebug, lcError};
    return categories[i % 6];
}

// Sorts its own copy, so the caller's order stays. Needs at least one value; seven give index 3,
// the true middle, while an even count gives the upper of the two middle values.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    constexpr int Entries = 100000;
    TGuiSession session(argc, argv);
    {
        // Declared in an inner scope so that it is destroyed before the session.
        test::TServiceInstance instance;
        Ref<ILogger> logger(MakeRef<TLogger>(&instance, Entries));
        instance.SetLogger(logger);
        for (int i = 0; i < Entries; ++i) {
            logger->SystemLog(Category(i), Message(i));
        }
        // Waits outside both timed parts, so this time counts in neither figure.
        instance.WaitUntilIdle();
        Ref<ILogEntryList> entries = logger->GetEntries();

        std::vector<double> bare;
        std::vector<double> viewer;
        // Collects text lengths and row counts and is printed at the end, so the compiler cannot
        // discard the formatting as unused.
        std::size_t sink = 0;
        // Both passes run in every round, so a slow spell of the machine tends to touch both
        // medians.
        for (int r = 0; r < rounds; ++r) {
            auto t0 = TClock::now();
            for (int i = 0; i < entries->GetCount(); ++i) {
                Ref<ILogEntry> entry = entries->GetItem(i);
                const QString time = QString::fromStdString(FormatDateTime("ddddd tt", entry->GetTime()));
                const QString message = QString::fromStdString(entry->GetMessage());
                sink += static_cast<std::size_t>(time.size() + message.size());
            }
            auto t1 = TClock::now();
            bare.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());

            t0 = TClock::now();
            {
                TSystemLogViewerForm form(nullptr, &instance, "bench");
                form.resize(1366, 768);
                form.show();
                QCoreApplication::processEvents();
                sink += static_cast<std::size_t>(form.View()->Model().rowCount());
                // Taken before the closing brace, so destroying the form is not part of the
                // viewer's time.
                t1 = TClock::now();
            }
            // Handles events still pending after the form is gone, so they don't run inside the
            // next round's timing.
            QCoreApplication::processEvents();
            viewer.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        const double b = Median(bare);
        const double v = Median(viewer);
        std::printf("entries: %d\n", Entries);
        std::printf("bare format pass ms: %.1f\n", b);
        std::printf("viewer open ms: %.1f\n", v);
        std::printf("checksum: %zu\n", sink);
        // For example, 250 ms over 200 ms prints 1.25, within the goal.
        std::printf("ratio: %.2f\n", v / b);
        instance.SetLogger(nullptr);
    }
    return 0;
}
