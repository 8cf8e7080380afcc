// The database manager's PFL of an hour: the hour's items in one container, pre-listened in
// the item properties dialog, heard on the phones from its first item while the studio plays.

#include "dialogs/itemeditor/item_editor.h"
#include "dialogs/prelisten/advanced_pfl.h"
#include "gui/support/pfl_capture.h"
#include "playlist/containers/container_item.h"

namespace ondavera::test {
namespace {

// Sets up a studio player that is already on air and sends the PFL player to the phones, so a test
// can listen to both outputs separately.
class HourPFLCaptureTest : public TPFLCaptureTest {
protected:
    void SetUp() override {
        InstallAdvancedPFL();
        SetUpOutputs(1);
        Ref<IAudioDeviceList> devices = audio_.Devices();
        for (int i = 0; i < devices->GetCount(); ++i) {
            if (devices->GetItem(i)->GetDisplayName().find("Phones") != std::string::npos) {
                // Assigned for both values of the flag, so the phones are used whichever of the
                // two is looked up.
                for (bool pfl : {false, true}) {
                    audio_.Assignment()->SetDevice(ptPFLPlayer, -1, -1, -1, pfl, devices->GetItem(i));
                }
            }
        }
        // Thirty seconds of tone, far longer than the blocks the test steps through, so silence in
        // the studio cannot come from the file's end.
        onAir_ = NewPlayer(0, "air.wav", 440, 30 * Rate, 0.25);
        onAir_->Start();
    }
    void TearDown() override {
        // The player goes before the outputs it plays on are torn down.
        onAir_.reset();
        TearDownOutputs();
    }
    // Writes a 12-second sine tone and wraps it in an item. The frequency is what later tells the
    // items apart by ear, or by counting.
    Ref<IPlaylistItem> File(const std::string& name, double frequency) {
        const auto path = dir_.Path() / name;
        WriteMonoSineWav16(path, Rate, 12 * Rate, frequency, 0.25);
        auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&audio_.Instance()));
        item->SetFilename(path.string());
        item->SetTitle(name);
        return Ref<IPlaylistItem>(item);
    }

    Owned<TOrdinaryPlayerControl> onAir_;
};

TEST_F(HourPFLCaptureTest, TheHoursFirstItemIsHeardOnThePhonesWhileTheStudioPlays) {
    Ref<IContainerPlaylistItem> container = audio_.Instance().GetFactory()->CreateContainerPlaylistItem();
    container->SetTitle("Playlist PFL");
    container->GetPlaylist()->Add(Ref<IInterface>(File("first.wav", 1000)));
    container->GetPlaylist()->Add(Ref<IInterface>(File("second.wav", 2000)));
    TEditItemForm form(nullptr, Ref<IPlaylistItem>(container), &audio_.Instance(), false, true);
    form.show();
    DrainEvents(audio_.Instance());
    ASSERT_TRUE(form.WithPFL());
    float phones = 0.0f;
    int crossings = 0;
    constexpr int Blocks = 10;
    for (int i = 0; i < Blocks; ++i) {
        // Marks where this block's samples begin, as the buffer keeps growing.
        const std::size_t before = phones_->samples().size();
        const auto [studio, peak] = Step();
        EXPECT_GT(studio, 0.2f) << "the studio went quiet in block " << i;
        phones = std::max(phones, peak);
        const auto& s = phones_->samples();
        // Steps by two to stay on one channel of the interleaved stereo samples. Starting at
        // before + 2 keeps j - 2 within the block, so a crossing on the border of two blocks is
        // not counted; the tolerance below absorbs that.
        for (std::size_t j = before + 2; j < s.size(); j += 2) {
            crossings += (s[j - 2] < 0.0f) != (s[j] < 0.0f) ? 1 : 0;
        }
    }
    // The peak matches the amplitude of a single tone. The crossing count then shows which one it
    // is, since the second item's 2000 Hz would give twice as many.
    EXPECT_NEAR(phones, 0.25f, 0.02f);
    // The first item's 1 kHz at the outputs' 44.1 kHz: two crossings a period.
    EXPECT_NEAR(crossings, 2 * 1000 * Blocks * Block / 44100, 4);
    SaveScreenshot(form, "hour-pfl");
}

} // namespace
} // namespace ondavera::test
