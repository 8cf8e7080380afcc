#include "audio/audio_fixtures.h"

#include "audio/autocue/auto_cue.h"
#include "audio/mixdown/mixdown_module.h"
#include "audio/streaming/streaming_module.h"
#include "audio/ui/audio_pages.h"
#include "audio/ui/streaming_ui.h"
#include "core/lists/factory.h"
#include "core/instance/module.h"
#include "dialogs/config/config_dialog.h"
#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>

// libshout 2.4.6 keeps small parts of every connection it made or tried; not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libshout.so\n";
}

namespace ondavera::test {
namespace {

// The configuration dialog over an instance with the audio modules a test loads; each page is
// opened at its place in the tree, edited like a user would, saved, and read back in a new
// dialog.
class AudioPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        modules = MakeRef<TModuleList>();
        audio.Instance().SetModules(Ref<IModuleList>(modules));
    }
    void TearDown() override {
        if (streaming) {
            streaming->Finalize();
        }
        audio.Instance().SetModules(nullptr);
    }
    // The BASS module on two cards, then the streaming module.
    void LoadStreaming() {
        bass = audio.LoadModule(std::make_unique<TFakeOutputHost>(
            std::vector<TFakeOutputHost::TSpec>{{"Card A", 2}, {"Card B", 4}}));
        Add(Ref<IModule>(bass.get()));
        streaming = MakeRef<TBassStreamingModule>(&audio.Instance());
        streaming->Initialize();
        Add(Ref<IModule>(static_cast<IModule*>(streaming.get())));
        RegisterStreamingWindows(audio.Instance(), audio.Instance().Factory());
    }

    void Add(const Ref<IModule>& module) { modules->Add(module); }

    // A new dialog with the page at `path` selected; the page's form.
    template <class T> T* Open(std::unique_ptr<TConfigForm>& form, const std::string& path) {
        form = std::make_unique<TConfigForm>(nullptr, &audio.Instance());
        form->show();
        TConfigTreeNode* node = nullptr;
        for (TConfigTreeNode* candidate : form->Tree().Nodes()) {
            std::string full = candidate->text;
            for (TConfigTreeNode* p = candidate->parent; p; p = p->parent) {
                full = p->text + "\\" + full;
            }
            if (full == path) {
                node = candidate;
            }
        }
        EXPECT_NE(node, nullptr) << path;
        if (!node) {
            return nullptr;
        }
        form->Menu()->expandAll();
        form->Menu()->setCurrentItem(form->ItemOf(node));
        EXPECT_EQ(form->PageArea()->currentIndex(), node->page);
        return form->PageArea()->currentWidget()->findChild<T*>();
    }
    void Save(TConfigForm& form) {
        QTest::mouseClick(form.SaveButton(), Qt::LeftButton);
        EXPECT_EQ(form.result(), QDialog::Accepted);
        EXPECT_TRUE(TakeGuiFailures().empty());
    }

    TAudioInstance audio;
    Ref<TModuleList> modules;
    Ref<TBassAudioModule> bass;
    Ref<TBassStreamingModule> streaming;
};

TEST_F(AudioPagesTest, OnlyLoadedModulesBringTheirPages) {
    RegisterAudioConfigPages(audio.Instance(), audio.Instance().Factory());
    TConfigForm form(nullptr, &audio.Instance());
    EXPECT_TRUE(form.Pages().empty());
}

TEST_F(AudioPagesTest, AutoCuePageEditsSavesAndReadsBack) {
    auto module = MakeRef<TAutoCueModule>(&audio.Instance());
    module->Initialize();
    Add(Ref<IModule>(static_cast<IModule*>(module.get())));
    RegisterAudioConfigPages(audio.Instance(), audio.Instance().Factory());
    std::unique_ptr<TConfigForm> form;
    auto* page = Open<TAutoCueConfigPageForm>(form, "Modules\\Auto Cue");
    ASSERT_NE(page, nullptr);
    SaveScreenshot(*form, "opened");
    page->UpDown(acrFadeOut)->setValue(-24);
    page->Check(acrCueOut)->setChecked(true);
    page->UpDown(acrMaxFadeLength)->setValue(7);
    page->Check(acrMaxFadeLength)->setChecked(true);
    EXPECT_NE(module->GetThreshold(ptFadeOut), -24) << "nothing before Save";
    Save(*form);
    EXPECT_EQ(module->GetThreshold(ptFadeOut), -24);
    EXPECT_TRUE(module->GetEnabled(ptCueOut));
    EXPECT_EQ(audio.Config().ReadString("autocue", "Threshold", "FadeOut", ""), "-24");
    EXPECT_EQ(audio.Config().ReadString("autocue", "Options", "MaxFadeLength", ""), "7");

    page = Open<TAutoCueConfigPageForm>(form, "Modules\\Auto Cue");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->UpDown(acrFadeOut)->value(), -24);
    EXPECT_TRUE(page->Check(acrCueOut)->isChecked());
    EXPECT_EQ(page->UpDown(acrMaxFadeLength)->value(), 7);
}

TEST_F(AudioPagesTest, MixdownPageAddsCopiesAndDeletesProfiles) {
    audio.Config().WriteString("mixdown", "Profile0", "Name", "MP3");
    audio.Config().WriteString("mixdown", "Profile0", "Extension", "mp3");
    audio.Config().WriteString("mixdown", "Profile0", "CommandLine", "lame --quiet - $FILENAME");
    auto module = MakeRef<TMixdownModule>(&audio.Instance());
    Add(Ref<IModule>(module.get()));
    RegisterAudioConfigPages(audio.Instance(), audio.Instance().Factory());
    std::unique_ptr<TConfigForm> form;
    auto* page = Open<TMixdownConfigPageForm>(form, "Modules\\Mixdown");
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->List()->topLevelItemCount(), 1);
    EXPECT_FALSE(page->Button("btnEdit")->isEnabled()) << "nothing selected";

    // Add...: OK stays off until all three values are there.
    bool okWasOff = false;
    {
        TModalScript script({[&](QWidget* w) {
            auto* dialog = dynamic_cast<TMixdownProfileForm*>(w);
            ASSERT_NE(dialog, nullptr);
            dialog->NameEdit()->setText("FLAC");
            dialog->ExtensionEdit()->setText("flac");
            okWasOff = !dialog->OKButton()->isEnabled();
            dialog->CommandLineEdit()->setText("flac -o $FILENAME -");
            SaveScreenshot(*dialog, "profile");
            QTest::mouseClick(dialog->OKButton(), Qt::LeftButton);
        }});
        QTest::mouseClick(page->Button("btnAdd"), Qt::LeftButton);
    }
    EXPECT_TRUE(okWasOff);
    ASSERT_EQ(page->List()->topLevelItemCount(), 2);
    // Copy of the first, then delete the original.
    page->List()->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(page->Button("btnCopy")->isEnabled());
    QTest::mouseClick(page->Button("btnCopy"), Qt::LeftButton);
    ASSERT_EQ(page->List()->topLevelItemCount(), 3);
    EXPECT_EQ(page->List()->topLevelItem(2)->text(0), "Copy of MP3");
    page->List()->clearSelection();
    page->List()->topLevelItem(0)->setSelected(true);
    QTest::mouseClick(page->Button("btnDelete"), Qt::LeftButton);
    SaveScreenshot(*form, "edited");
    Save(*form);

    const std::vector<TMixdownProfile> saved = ReadMixdownProfiles(audio.Config());
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].name, "FLAC");
    EXPECT_EQ(saved[1].name, "Copy of MP3");
    page = Open<TMixdownConfigPageForm>(form, "Modules\\Mixdown");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->List()->topLevelItemCount(), 2);
}

TEST_F(AudioPagesTest, DevicePageChangesTheOutputsAndSavesThem) {
    Ref<TBassAudioModule> bass =
        audio.LoadModule(std::make_unique<TFakeOutputHost>(std::vector<TFakeOutputHost::TSpec>{{"Card A", 2}, {"Card B", 4}}));
    Add(Ref<IModule>(bass.get()));
    RegisterAudioConfigPages(audio.Instance(), audio.Instance().Factory());
    std::unique_ptr<TConfigForm> form;
    auto* page = Open<TBassWDMConfigPageForm>(form, "Modules\\ALSA Audio");
    ASSERT_NE(page, nullptr);
    TDevicePageWidgets& widgets = page->Widgets();
    ASSERT_EQ(widgets.Devices()->count(), 2);
    EXPECT_EQ(widgets.Devices()->itemText(1), "Card B");
    EXPECT_EQ(widgets.SampleRate()->text(), "44100");
    widgets.Devices()->setCurrentIndex(1);
    QLineEdit* rate = widgets.SampleRate();
    rate->selectAll();
    QTest::keyClicks(rate, "48000");
    EXPECT_EQ(bass->GetSampleRate(2), 48000) << "a valid rate applies at once";
    widgets.Options()->item(bdoKeepOpen)->setCheckState(Qt::Checked);
    EXPECT_TRUE(HasBassOption(bass->GetDeviceOptions(2), bdoKeepOpen));
    SaveScreenshot(*form, "edited");
    Save(*form);
    EXPECT_EQ(audio.Config().ReadString(ccBASS, "Device 2", "Samplerate", ""), "48000");
    EXPECT_EQ(audio.Config().ReadString(ccBASS, "Device 2", "KeepOpen", ""), "on");

    page = Open<TBassWDMConfigPageForm>(form, "Modules\\ALSA Audio");
    ASSERT_NE(page, nullptr);
    page->Widgets().Devices()->setCurrentIndex(1);
    EXPECT_EQ(page->Widgets().SampleRate()->text(), "48000");
    EXPECT_EQ(page->Widgets().Options()->item(bdoKeepOpen)->checkState(), Qt::Checked);
}

// The performance page: a typed buffer length waits for Save, an arrow applies all four values
// at once; the engine decodes new streams that far ahead, and the saved values come back.
TEST_F(AudioPagesTest, PerformancePageSetsTheEnginesBufferAndSavesIt) {
    Ref<TBassAudioModule> bass =
        audio.LoadModule(std::make_unique<TFakeOutputHost>(std::vector<TFakeOutputHost::TSpec>{{"Card A", 2}}));
    Add(Ref<IModule>(bass.get()));
    RegisterAudioConfigPages(audio.Instance(), audio.Instance().Factory());
    const auto engineBuffer = [&] { return bass->GetEngine().core()->bufferMs.load(); };
    std::unique_ptr<TConfigForm> form;
    auto* page = Open<TBassAudioConfigPageForm>(form, "Modules\\Audio Engine");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->UpDown(bcvPlaybackBuffer)->value(), 500);
    EXPECT_EQ(page->UpDown(bcvUpdatePeriod)->value(), 100);
    EXPECT_EQ(page->UpDown(bcvNetworkBuffer)->value(), 5000);
    EXPECT_EQ(page->UpDown(bcvNetworkPreBuffer)->value(), 75);
    ASSERT_GE(page->Info()->count(), 5);
    EXPECT_TRUE(page->Info()->item(1)->text().startsWith("libavcodec Version ")) << page->Info()->item(1)->text().toStdString();
    SaveScreenshot(*form, "performance");

    QSpinBox* buffer = page->UpDown(bcvPlaybackBuffer);
    buffer->setFocus();
    buffer->selectAll();
    QTest::keyClicks(buffer, "1200");
    EXPECT_EQ(engineBuffer(), 500) << "typed: applied when the dialog saves";
    QTest::keyClick(buffer, Qt::Key_Up);
    EXPECT_EQ(buffer->value(), 1300);
    EXPECT_EQ(engineBuffer(), 1300) << "an arrow applies at once";
    page->UpDown(bcvNetworkPreBuffer)->setValue(60);
    Save(*form);
    EXPECT_EQ(engineBuffer(), 1300);
    EXPECT_EQ(audio.Config().ReadString(ccBASS, "General", "PlaybackBuffer", ""), "1300");
    EXPECT_EQ(audio.Config().ReadString(ccBASS, "General", "NetworkPreBuffer", ""), "60");
    EXPECT_EQ(audio.Config().ReadString(ccBASS, "General", "UpdatePeriod", ""), "100");

    page = Open<TBassAudioConfigPageForm>(form, "Modules\\Audio Engine");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->UpDown(bcvPlaybackBuffer)->value(), 1300);
    EXPECT_EQ(page->UpDown(bcvNetworkPreBuffer)->value(), 60);
}

// The device page's "Info..." tells what the selected output runs with.
TEST_F(AudioPagesTest, DeviceInfoShowsTheSelectedOutput) {
    Ref<TBassAudioModule> bass =
        audio.LoadModule(std::make_unique<TFakeOutputHost>(std::vector<TFakeOutputHost::TSpec>{{"Card A", 2}, {"Card B", 4}}));
    Add(Ref<IModule>(bass.get()));
    RegisterAudioConfigPages(audio.Instance(), audio.Instance().Factory());
    std::unique_ptr<TConfigForm> form;
    auto* page = Open<TBassWDMConfigPageForm>(form, "Modules\\ALSA Audio");
    ASSERT_NE(page, nullptr);
    QPushButton* info = page->Widgets().InfoButton();
    EXPECT_TRUE(info->isVisible());
    page->Widgets().Devices()->setCurrentIndex(1);
    std::string text;
    {
        TModalScript script({[&](QWidget* w) {
            auto* box = dynamic_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            text = box->text().toStdString();
            SaveScreenshot(*box, "info");
            box->accept();
        }});
        QTest::mouseClick(info, Qt::LeftButton);
    }
    EXPECT_NE(text.find("Speakers: 4"), std::string::npos) << text;
    EXPECT_NE(text.find("Minimum recommended buffer size: 500 ms"), std::string::npos) << text;
}

TEST_F(AudioPagesTest, EncoderPageSavesTheServerAndFormatAndReadsBack) {
    LoadStreaming();
    std::unique_ptr<TConfigForm> form;
    auto* page = Open<TBassStreamingConfigPageForm>(form, "Modules\\Encoder");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Edit("edPassword")->echoMode(), QLineEdit::Password);
    page->Edit("edHostname")->setText("stream.example");
    page->Edit("edPort")->setText("8010");
    page->Edit("edPassword")->setText("letmein");
    page->Combo("cbFormat")->setCurrentIndex(1);
    page->Combo("cbBitrate")->setEditText("96");
    SaveScreenshot(*form, "edited");
    Save(*form);
    Ref<IBassStreamingEncoder> encoder = page->Model().Encoder();
    EXPECT_EQ(encoder->GetHostname(), "stream.example");
    EXPECT_EQ(encoder->GetPort(), 8010);
    EXPECT_EQ(encoder->GetBitrate(), 96);
    EXPECT_EQ(audio.Config().ReadString(ccEncoder, "Server", "Hostname", ""), "stream.example");
    EXPECT_EQ(audio.Config().ReadPassword(ccEncoder, "Server", "Password", ""), "letmein");

    page = Open<TBassStreamingConfigPageForm>(form, "Modules\\Encoder");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Edit("edPort")->text(), "8010");
    EXPECT_EQ(page->Combo("cbFormat")->currentIndex(), 1);
    EXPECT_EQ(page->Combo("cbBitrate")->currentText(), "96");
}

TEST_F(AudioPagesTest, EncoderPageWithABadPortKeepsTheDialogOpen) {
    LoadStreaming();
    std::unique_ptr<TConfigForm> form;
    auto* page = Open<TBassStreamingConfigPageForm>(form, "Modules\\Encoder");
    ASSERT_NE(page, nullptr);
    page->Edit("edPort")->setText("80x");
    QTest::mouseClick(form->SaveButton(), Qt::LeftButton);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(TakeGuiFailures().size(), 1u);
}

TEST_F(AudioPagesTest, StatusWindowFollowsTheEncoderAndItsButtons) {
    // Nothing listens there: the encoder keeps trying, once a minute.
    audio.Config().WriteString(ccEncoder, "Server", "Hostname", "127.0.0.1");
    audio.Config().WriteInteger(ccEncoder, "Server", "Port", 1);
    audio.Config().WriteInteger(ccEncoder, "Playback", "Device", 0);
    audio.Config().WriteInteger(ccEncoder, "Options", "ConnectDelay", 60);
    LoadStreaming();
    Ref<IInterface> object;
    for (const Ref<IFactoryClass>& cls : audio.Instance().Factory().GetClasses(FactoryCategory::IToolWindow)) {
        if (cls->GetClassID() == "BassStreamingStatus") {
            object = cls->CreateInstance(&audio.Instance());
        }
    }
    ASSERT_TRUE(object);
    std::unique_ptr<QWidget> owner(FormOf(object));
    auto* window = dynamic_cast<TBassStreamingToolWindowForm*>(owner.get());
    object = nullptr;
    ASSERT_NE(window, nullptr);
    window->show();
    EXPECT_EQ(window->StateLabel()->text(), "Offline");
    EXPECT_EQ(window->ConnectButton()->text(), "Connect");
    SaveScreenshot(*window, "offline");
    QTest::mouseClick(window->ConnectButton(), Qt::LeftButton);
    DrainEvents(audio.Instance());
    EXPECT_EQ(window->StateLabel()->text(), "Connecting");
    EXPECT_EQ(window->ConnectButton()->text(), "Cancel");
    EXPECT_EQ(window->LevelBar(0)->value(), 0);
    SaveScreenshot(*window, "connecting");
    QTest::mouseClick(window->ConnectButton(), Qt::LeftButton);
    DrainEvents(audio.Instance());
    EXPECT_EQ(window->StateLabel()->text(), "Offline");
    EXPECT_EQ(window->Model().Encoder()->GetState(), esDisconnected);
}

} // namespace
} // namespace ondavera::test
