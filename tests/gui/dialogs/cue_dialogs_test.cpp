// The cue point and track dialogs: positions to the millisecond, titles and artists.
#include "dialogs/framework/cue_dialogs.h"
#include "gui/dialogs/dialog_fixture.h"
#include "playlist/items/cue_data.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTimeEdit>

#include <gtest/gtest.h>

namespace ondavera {
namespace {

class CueDialogTest : public ::testing::Test, public test::TDialogFixture {
protected:
    // Runs one step while the dialog is open and passes on the answer: true after OK, false after
    // Cancel. The step has to close the dialog itself, or the call does not come back.
    bool Configure(const Ref<IInterface>& item, std::function<void(QWidget*)> step) {
        test::TModalScript script({std::move(step)});
        return ConfigureObject(&instance, item);
    }
    // Time values count units of 100 ns, so one millisecond is 10,000 of them.
    static TTimeValue Ms(std::int64_t ms) { return TTimeValue(ms * 10'000); }
};

TEST_F(CueDialogTest, AMarkerPositionRoundTripsToTheMillisecond) {
    // 3,723,456 ms is 3600 s + 120 s + 3 s and 456 ms, hence 1:02:03 in the time edit and 456
    // beside it.
    auto marker = Ref<ICueDataItem>(MakeRef<TMarkerCueDataItem>(&instance, Ms(3'723'456), ptCueIn));
    EXPECT_TRUE(Configure(marker, [&](QWidget* w) {
        EXPECT_STREQ(typeid(*w).name(), typeid(TBaseCueDataItemConfigForm).name());
        EXPECT_EQ(w->windowTitle(), "Edit Cue Data");
        EXPECT_EQ(Child<QTimeEdit>(w, "dtpPosition")->time(), QTime(1, 2, 3));
        EXPECT_EQ(Child<QSpinBox>(w, "edMilliseconds")->text(), "456");
        test::SaveScreenshot(*w);
        Click(w, "btnOk");
    }));
    // OK without an edit still writes the position, put together again from the two widgets.
    EXPECT_EQ(marker->GetPosition(), Ms(3'723'456));

    // Below a millisecond: shown and stored rounded.
    marker->SetPosition(TTimeValue(10'004'999));
    // 10,004,999 units are 1000.4999 ms. The edit shows 000 and OK stores 1000 ms, so merely
    // confirming the dialog drops the fraction.
    EXPECT_TRUE(Configure(marker, [&](QWidget* w) {
        EXPECT_EQ(Child<QSpinBox>(w, "edMilliseconds")->text(), "000");
        Click(w, "btnOk");
    }));
    EXPECT_EQ(marker->GetPosition(), Ms(1000));
    marker->SetPosition(TTimeValue(10'005'000));
    // 10,005,000 units are exactly 1000.5 ms, and a half goes up to 1001.
    EXPECT_TRUE(Configure(marker, [&](QWidget* w) { Click(w, "btnOk"); }));
    EXPECT_EQ(marker->GetPosition(), Ms(1001));

    // Typed digits are padded once the edit is left; Cancel stores nothing.
    EXPECT_FALSE(Configure(marker, [&](QWidget* w) {
        // Focus moves only inside the active window.
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w));
        auto* ms = Child<QSpinBox>(w, "edMilliseconds");
        ms->setFocus();
        // With everything selected the typed 7 replaces the old digits instead of being added to
        // them.
        ms->selectAll();
        QTest::keyClicks(ms, "7");
        EXPECT_EQ(ms->text(), "7");
        // Moving the focus away is what triggers the padding: the text goes from "7" to "007"
        // while the value stays 7.
        Child<QTimeEdit>(w, "dtpPosition")->setFocus();
        EXPECT_EQ(ms->text(), "007");
        EXPECT_EQ(ms->value(), 7);
        Click(w, "btnCancel");
    }));
    EXPECT_EQ(marker->GetPosition(), Ms(1001));
}

TEST_F(CueDialogTest, ATrackKeepsItsArtistListAndTakesTheEditedLines) {
    auto track = MakeRef<TTrackCueDataItem>(&instance, Ms(60'000));
    track->SetTitle("Intro");
    // Kept from before the dialog, to show later that OK changes the lines of this very list.
    // Other holders of the list would miss the edit if it were replaced by a new one.
    const Ref<IStrings> artists = track->GetArtists();
    for (const char* name : {"Ana", "Ben", "Cleo"}) {
        artists->Add(name);
    }
    EXPECT_TRUE(Configure(Ref<IInterface>(Ref<ITrackCueDataItem>(track)), [&](QWidget* w) {
        EXPECT_STREQ(typeid(*w).name(), typeid(TTrackCueDataItemConfigForm).name());
        EXPECT_EQ(Child<QLineEdit>(w, "edTitle")->text(), "Intro");
        auto* memo = Child<QPlainTextEdit>(w, "memArtists");
        EXPECT_EQ(memo->toPlainText(), "Ana\nBen\nCleo");
        test::SaveScreenshot(*w);
        memo->setPlainText("Ana\nCleo");
        Child<QLineEdit>(w, "edTitle")->setText("Opening");
        Click(w, "btnOk");
    }));
    EXPECT_EQ(track->GetTitle(), "Opening");
    EXPECT_EQ(track->GetArtists().get(), artists.get());
    // One line is one artist: removing Ben's line takes the count from 3 to 2 and keeps the order
    // of the others.
    ASSERT_EQ(artists->GetCount(), 2);
    EXPECT_EQ(artists->GetItem(0), "Ana");
    EXPECT_EQ(artists->GetItem(1), "Cleo");
    // The track dialog handles the position as well; 60,000 whole milliseconds have nothing to
    // round, so it comes back unchanged.
    EXPECT_EQ(track->GetPosition(), Ms(60'000));
}

} // namespace
} // namespace ondavera
