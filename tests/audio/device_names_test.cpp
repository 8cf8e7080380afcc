/*
 * Checks that a sound device keeps its number from one start of the program to the next, even
 * though the host may list its cards in a new order. The first test runs the numbering alone on
 * tables of stored and current names. The second goes through four starts: each TStart after the
 * first copies the sound settings of the one before, loads the module on a new list of fake cards
 * and then reads the assignment back, and PlayerCard opens a player's output to report which card
 * it reached.
 */
#include "audio/audio_fixtures.h"

#include "audio/devices/bass_device.h"
#include "audio/devices/device_names.h"
#include "audio/layer/capture_output.h"
#include "core/lists/strings.h"

#include <optional>

namespace ondavera::test {
namespace {

// What the configuration folder carries from one start of the program to the next: the sound
// devices' settings and the players' assignment.
void CarryDeviceSettings(IConfiguration& from, IConfiguration& to) {
    // The device names of the last start travel with these settings; without them the next start
    // would number its cards in the host's order.
    for (const char* category : {ccBASS, ccDevices}) {
        Ref<IStrings> sections = from.GetSections(category);
        for (int i = 0; i < sections->GetCount(); ++i) {
            const std::string section = sections->GetItem(i);
            to.WriteSectionValues(category, section, from.ReadSectionValues(category, section));
        }
    }
}

using Numbered = std::vector<std::pair<std::string, int>>;

// Turns the result into pairs that compare directly. The place in the list is the device's number
// less one; the second value is the host's number, 0 for a card that is absent.
Numbered Plain(const std::vector<TNumberedDevice>& devices) {
    Numbered plain;
    for (const TNumberedDevice& device : devices) {
        plain.emplace_back(device.name, device.host);
    }
    return plain;
}

TEST(DeviceNamesTest, EachDeviceKeepsTheNumberItsNameHadAtTheLastStart) {
    struct Case {
        const char* what;
        std::vector<std::string> stored;
        std::vector<std::string> host;
        Numbered expected;
    };
    // Exact names are matched first, then names without their card number if just one card fits.
    // With a and b stored and c, a, b listed, a keeps number 1 at host place 2, b keeps 2 at place
    // 3, and the new c becomes 3 at place 1.
    const Case cases[] = {
        {"nothing kept: the host's order", {}, {"a", "b"}, {{"a", 1}, {"b", 2}}},
        {"a card plugged in ahead of the others",
         {"a", "b"},
         {"c", "a", "b"},
         {{"a", 2}, {"b", 3}, {"c", 1}}},
        {"a card that is gone keeps its number, absent",
         {"a", "b", "c"},
         {"a", "c", "d"},
         {{"a", 1}, {"b", 0}, {"c", 2}, {"d", 3}}},
        {"cards the kernel numbered anew",
         {"X: USB (hw:1,0)", "Y: PCI (hw:2,0)"},
         {"Y: PCI (hw:1,0)", "X: USB (hw:3,0)"},
         {{"X: USB (hw:3,0)", 2}, {"Y: PCI (hw:1,0)", 1}}},
        {"the same name before the same name without its card number",
         {"U: USB (hw:1,0)", "U: USB (hw:2,0)"},
         {"U: USB (hw:2,0)", "U: USB (hw:3,0)"},
         {{"U: USB (hw:3,0)", 2}, {"U: USB (hw:2,0)", 1}}},
        {"two cards of one kind, both numbered anew: neither is taken for the old one",
         {"U: USB (hw:1,0)"},
         {"U: USB (hw:2,0)", "U: USB (hw:3,0)"},
         {{"U: USB (hw:1,0)", 0}, {"U: USB (hw:2,0)", 1}, {"U: USB (hw:3,0)", 2}}},
        {"a name without a card number matches only itself",
         {"pulse"},
         {"default"},
         {{"pulse", 0}, {"default", 1}}},
        {"settings from before names were kept: the host's numbers",
         {"", ""},
         {"a", "b", "c"},
         {{"a", 1}, {"b", 2}, {"c", 3}}},
        {"numbers without a name or a device at the end are dropped", {"", "", ""}, {"a"}, {{"a", 1}}},
        {"a number without a name whose device went elsewhere takes a new one",
         {"", "b"},
         {"b", "a"},
         {{"a", 2}, {"b", 1}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Plain(NumberDevices(c.stored, c.host)), c.expected) << c.what;
    }
    // A look-up during the run finds a device by its name only.
    EXPECT_EQ(FindDeviceName({"default", "mine"}, "mine"), 1);
    // The result is an index from 0, or -1 when the name is missing or empty.
    EXPECT_EQ(FindDeviceName({"default", "added"}, "mine"), -1);
    EXPECT_EQ(FindDeviceName({"default"}, ""), -1);
}

// Sound cards by name, each opened as a capture output; it notes which card each open reached.
class TNamedCards final : public TOutputHost {
public:
    TNamedCards(std::vector<std::string> names, std::vector<std::string>& opened)
        : names_(std::move(names)), opened_(opened) {}
    std::vector<THostDevice> Devices() override {
        std::vector<THostDevice> devices;
        for (const std::string& name : names_) {
            devices.push_back(THostDevice{name, 2});
        }
        return devices;
    }
    oa::Result<std::unique_ptr<oa::OutputDevice>> Open(oa::Engine& engine, int device, int rate,
                                                       int channels) override {
        // Host numbers start at 1. The 0 that marks an absent card is refused like a number past
        // the end.
        if (device < 1 || device > static_cast<int>(names_.size())) {
            return {oa::Err::Device};
        }
        opened_.push_back(names_[static_cast<std::size_t>(device - 1)]);
        oa::CaptureConfig config;
        config.format = oa::Format{rate, channels};
        auto output = oa::CaptureOutput::create(engine, config);
        if (!output) {
            return {output.error()};
        }
        return std::unique_ptr<oa::OutputDevice>(std::move(*output));
    }

private:
    std::vector<std::string> names_;
    std::vector<std::string>& opened_;
};

// One start of the program on the given cards, with the settings the last start left.
struct TStart {
    // The order is fixed: the settings must be there when the module numbers its cards, and the
    // outputs must exist when the assignment is loaded, because an entry whose output is missing
    // is dropped. Opens made while loading are cleared from the list.
    TStart(std::vector<std::string> cards, IConfiguration* last) {
        if (last) {
            CarryDeviceSettings(*last, audio.Config());
        }
        module = audio.LoadModule(std::make_unique<TNamedCards>(std::move(cards), opened));
        audio.Assignment()->LoadConfig();
        opened.clear();
    }
    // The card a player's output plays on, or the error its open gives.
    std::string PlayerCard(int player) {
        Ref<IAudioDevice> output = audio.Assignment()->BuildDevice(ptOrdinaryPlayer, 0, player, -1, false);
        const int device = Query<IBassOutput>(output)->GetBassDevice();
        try {
            // An open that fails is part of what the test looks at, so its message is returned in
            // place of the card name.
            module->InitDevice(device, 0);
        } catch (const std::exception& e) {
            return output->GetID() + " " + e.what();
        }
        std::string card = output->GetID() + " " + (opened.empty() ? "?" : opened.back());
        if (oa::OutputDevice* out = module->GetOutput(device)) {
            card += " " + std::to_string(out->rate());
        }
        module->ReleaseDevice(device);
        return card;
    }

    // Declared before audio and module so that it is destroyed after them: the fake host keeps a
    // reference to it.
    std::vector<std::string> opened;
    TAudioInstance audio;
    Ref<TBassAudioModule> module;
};

Ref<IAudioDevice> OutputWithID(TAudioInstance& audio, const std::string& id) {
    for (int i = 0; i < audio.Devices()->GetCount(); ++i) {
        if (audio.Devices()->GetItem(i)->GetID() == id) {
            return audio.Devices()->GetItem(i);
        }
    }
    return nullptr;
}

// The assignment stores "BASS:d:p"; the host numbers its cards anew at every start. A card
// plugged in, renumbered by the kernel or gone must never move a player to another card.
TEST(DeviceNamesTest, PlayersStayOnTheirCardsFromOneStartToTheNext) {
    std::optional<TStart> first(std::in_place,
                                std::vector<std::string>{"default", "Studio", "USB: Mic (hw:2,0)"}, nullptr);
    // The settings carry the rate to later starts; this start has already loaded its module, so it
    // needs the call as well.
    first->audio.Config().WriteInteger(ccBASS, "Device 3", "Samplerate", 48000);
    first->module->SetSampleRate(3, 48000);
    first->audio.Assignment()->SetDevice(ptOrdinaryPlayer, 0, 0, -1, false,
                                         OutputWithID(first->audio, "BASS:2:0"));
    first->audio.Assignment()->SetDevice(ptOrdinaryPlayer, 0, 1, -1, false,
                                         OutputWithID(first->audio, "BASS:3:0"));
    first->audio.Assignment()->SaveConfig();
    EXPECT_EQ(first->PlayerCard(0), "BASS:2:0 Studio 44100");
    EXPECT_EQ(first->PlayerCard(1), "BASS:3:0 USB: Mic (hw:2,0) 48000");

    // A card plugged in lists ahead of the others, and the USB interface got another number.
    TStart second({"default", "Phone (hw:1,0)", "Studio", "USB: Mic (hw:3,0)"}, &first->audio.Config());
    first.reset();
    EXPECT_EQ(second.PlayerCard(0), "BASS:2:0 Studio 44100");
    EXPECT_EQ(second.PlayerCard(1), "BASS:3:0 USB: Mic (hw:3,0) 48000");
    EXPECT_EQ(second.PlayerCard(2), "BASS:1:0 default 44100") << "unassigned";
    // The phone is second in the host's list but new by name, so it gets the first free number, 4.
    EXPECT_EQ(second.module->GetDeviceName(4), "Phone (hw:1,0)");

    // Studio and the USB interface are gone: their players fail where they are assigned.
    TStart third({"default", "Phone (hw:1,0)"}, &second.audio.Config());
    // Number 2 still means Studio. The host's second card is now the phone, and the player must
    // fail and not play there.
    EXPECT_EQ(third.PlayerCard(0), "BASS:2:0 Cannot open sound device 2 at 44100 Hz: illegal device number");
    EXPECT_EQ(third.PlayerCard(1), "BASS:3:0 Cannot open sound device 3 at 48000 Hz: illegal device number");
    // Absent cards stay in the list under their numbers, with one line that gives the error. The
    // USB name is the one from the second start.
    EXPECT_EQ(
        third.audio.DeviceIDs(),
        (std::vector<std::string>{
            "BASS:1:0 default - default",
            "BASS:1:1 default - front (1/2)",
            "BASS:2:0 Studio - Cannot open sound device 2 at 44100 Hz: illegal device number",
            "BASS:3:0 USB: Mic (hw:3,0) - Cannot open sound device 3 at 48000 Hz: illegal device number",
            "BASS:4:0 Phone (hw:1,0) - default",
            "BASS:4:1 Phone (hw:1,0) - front (1/2)",
        }));

    // Back again at the next start, on their numbers.
    TStart fourth({"USB: Mic (hw:2,0)", "Studio", "default", "Phone (hw:1,0)"}, &third.audio.Config());
    // The third start passed on the names of the absent cards as well, so both are found again;
    // the USB interface matches without its card number, hw:3,0 against hw:2,0.
    EXPECT_EQ(fourth.PlayerCard(0), "BASS:2:0 Studio 44100");
    EXPECT_EQ(fourth.PlayerCard(1), "BASS:3:0 USB: Mic (hw:2,0) 48000");
    EXPECT_EQ(fourth.module->GetDeviceName(4), "Phone (hw:1,0)");
}

} // namespace
} // namespace ondavera::test
