#pragma once

#include "audio/config/asio_page.h"
#include "audio/config/auto_cue_page.h"
#include "audio/config/bass_pages.h"
#include "audio/config/mixdown_page.h"
#include "gui/framework/config_page.h"

#include <QDialog>

#include <array>
#include <memory>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace ondavera {

class IFactory;

// "Modules\Auto Cue": a check box and an up-down per detected position and the fade limit.
class TAutoCueConfigPageForm final : public TBaseConfigPageForm {
public:
    TAutoCueConfigPageForm(QWidget* owner, IInstanceData* instance);
    static std::string GetPagePath() { return TAutoCueConfigPageModel::GetPagePath(); }

    void ApplySettings() override { model_.ApplySettings(); }
    void SaveSettings() override { model_.SaveSettings(); }

    TAutoCueConfigPageModel& Model() { return model_; }
    QCheckBox* Check(TAutoCueRow row) const { return checks_[row]; }
    QSpinBox* UpDown(TAutoCueRow row) const { return upDowns_[row]; }

private:
    TAutoCueConfigPageModel model_;
    std::array<QCheckBox*, AutoCueRowCount> checks_{};
    std::array<QSpinBox*, AutoCueRowCount> upDowns_{};
};

// "Edit Mixdown Settings": name, extension and command line of one profile; OK only with all
// three filled in.
class TMixdownProfileForm final : public QDialog {
public:
    TMixdownProfileForm(QWidget* owner, TMixdownProfileFormModel model);
    TMixdownProfileFormModel& Model() { return model_; }
    QLineEdit* NameEdit() const { return name_; }
    QLineEdit* ExtensionEdit() const { return extension_; }
    QLineEdit* CommandLineEdit() const { return commandLine_; }
    QPushButton* OKButton() const { return ok_; }

private:
    TMixdownProfileFormModel model_;
    QLineEdit* name_;
    QLineEdit* extension_;
    QLineEdit* commandLine_;
    QPushButton* ok_;
};

// "Modules\Mixdown": the encoder profiles with Add, Edit, Copy and Delete.
class TMixdownConfigPageForm final : public TBaseConfigPageForm {
public:
    TMixdownConfigPageForm(QWidget* owner, IInstanceData* instance);
    static std::string GetPagePath() { return TMixdownConfigPageModel::GetPagePath(); }

    void ApplySettings() override { model_.ApplySettings(); }
    void SaveSettings() override { model_.SaveSettings(); }

    TMixdownConfigPageModel& Model() { return model_; }
    QTreeWidget* List() const { return list_; }
    QPushButton* Button(const char* name) const;

private:
    void Fill();
    void Selected();

    TMixdownConfigPageModel model_;
    QTreeWidget* list_;
    QPushButton* add_;
    QPushButton* edit_;
    QPushButton* copy_;
    QPushButton* delete_;
};

// The device pages (sound outputs and ASIO outputs): a device drop-down, its sample rate and
// its options.
class TDevicePageWidgets {
public:
    void Build(QWidget* panel, TDevicePageModel& model);
    QComboBox* Devices() const { return devices_; }
    QLineEdit* SampleRate() const { return rate_; }
    QListWidget* Options() const { return options_; }
    QPushButton* InfoButton() const { return info_; }
    // Brings the widgets in line with the model's selection.
    void Show();

private:
    TDevicePageModel* model_ = nullptr;
    QComboBox* devices_ = nullptr;
    QLineEdit* rate_ = nullptr;
    QListWidget* options_ = nullptr;
    QPushButton* info_ = nullptr;
    bool showing_ = false;
};

// "Modules\Audio Engine": the engine-wide buffers ("Performance") and the libraries the engine
// decodes with ("Info"). An arrow of an up-down applies all four values at once; a typed value
// is applied when the dialog saves.
class TBassAudioConfigPageForm final : public TBaseConfigPageForm {
public:
    TBassAudioConfigPageForm(QWidget* owner, IInstanceData* instance);
    static std::string GetPagePath() { return TBassAudioConfigPageModel::GetPagePath(); }
    void ApplySettings() override { model_.ApplySettings(); }
    void SaveSettings() override { model_.SaveSettings(); }
    TBassAudioConfigPageModel& Model() { return model_; }
    QSpinBox* UpDown(TBassConfigValue iValue) const { return upDowns_[iValue]; }
    QListWidget* Info() const { return info_; }

private:
    TEngineLibraryConfig library_;
    TBassAudioConfigPageModel model_;
    std::array<QSpinBox*, BassConfigValueCount> upDowns_{};
    QListWidget* info_ = nullptr;
};

// "Modules\ALSA Audio".
class TBassWDMConfigPageForm final : public TBaseConfigPageForm {
public:
    TBassWDMConfigPageForm(QWidget* owner, IInstanceData* instance);
    static std::string GetPagePath() { return TBassWDMConfigPageModel::GetPagePath(); }
    void ApplySettings() override { model_.ApplySettings(); }
    void SaveSettings() override { model_.SaveSettings(); }
    TBassWDMConfigPageModel& Model() { return model_; }
    TDevicePageWidgets& Widgets() { return widgets_; }

private:
    TBassWDMConfigPageModel model_;
    TDevicePageWidgets widgets_;
};

// "Modules\JACK Audio", with the driver's control panel.
class TBassASIOConfigPageForm final : public TBaseConfigPageForm {
public:
    TBassASIOConfigPageForm(QWidget* owner, IInstanceData* instance);
    static std::string GetPagePath() { return TBassASIOConfigPageModel::GetPagePath(); }
    void ApplySettings() override { model_.ApplySettings(); }
    void SaveSettings() override { model_.SaveSettings(); }
    TBassASIOConfigPageModel& Model() { return model_; }
    TDevicePageWidgets& Widgets() { return widgets_; }

private:
    TBassASIOConfigPageModel model_;
    TDevicePageWidgets widgets_;
};

// Registers the pages of the audio modules the instance has loaded with the configuration
// dialog (a page whose module is missing could not be built).
void RegisterAudioConfigPages(IInstanceData& instance, IFactory& factory);

} // namespace ondavera
