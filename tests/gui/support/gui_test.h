#pragma once

#include <QColor>
#include <QImage>

#include <chrono>
#include <string>
#include <vector>

class QWidget;

namespace ondavera {
class IInstanceData;
class IMessageDispatcher;
} // namespace ondavera

namespace ondavera::test {

// The GUI tests' helpers. The binary's main (gui_test_main.cpp) runs every test on the
// offscreen platform with one TOndaveraApplication and the Qt executor installed, and
// records window failures instead of showing boxes.

// Runs Qt's posted events, the window executor's calls and deferred deletes until the
// dispatcher is idle (no message pending in any queue, no call waiting for the GUI thread,
// no timer thread runnable) and a last pass of Qt events changed nothing. Fails the test
// and answers false after `timeout` (a hang detector only).
bool DrainEvents(IMessageDispatcher& dispatcher, std::chrono::seconds timeout = std::chrono::seconds(60));
bool DrainEvents(IInstanceData& instance, std::chrono::seconds timeout = std::chrono::seconds(60));
// Qt's posted events and the executor's calls only, for tests without an instance.
void ProcessQtEvents();

// Writes what the widget shows as build/<preset>/screenshots/<Suite>.<Test>[-<state>].png
// (grabbed, so hidden and offscreen widgets work too) and answers the image.
QImage SaveScreenshot(QWidget& widget, const std::string& state = {});
// The same for an image painted off-screen.
void SaveScreenshot(const QImage& image, const std::string& state = {});
// The folder screenshots go to.
std::string ScreenshotFolder();

// The failures the windows reported since the last call (texts), then forgets them.
std::vector<std::string> TakeGuiFailures();

// True when the colour is within `tolerance` per channel of the expected one (anti-aliased
// edges and font rendering differ a little between machines).
bool ColorNear(QColor actual, QColor expected, int tolerance = 8);

} // namespace ondavera::test
