#pragma once

#include "audio/config/streaming_page.h"
#include "audio/config/streaming_status.h"
#include "gui/framework/config_page.h"
#include "gui/framework/tool_window.h"

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimer;

namespace ondavera {

// "Modules\Encoder": the streaming server, the format, the stream's description, the devices
// and the connection options. Values reach the encoder when the dialog saves.
class TBassStreamingConfigPageForm final : public TBaseConfigPageForm {
public:
    TBassStreamingConfigPageForm(QWidget* owner, IInstanceData* instance);
    static std::string GetPagePath() { return TBassStreamingConfigPageModel::GetPagePath(); }

    void ApplySettings() override { model_.ApplySettings(); }
    void SaveSettings() override { model_.SaveSettings(); }

    TBassStreamingConfigPageModel& Model() { return model_; }
    // The edit of a text field by its object name ("edHostname", "edPort", ...).
    QLineEdit* Edit(const char* name) const;
    QComboBox* Combo(const char* name) const;

private:
    QLineEdit* AddEdit(const char* name, const char* caption, std::string TStreamingPageControls::*field);
    TBassStreamingConfigPageModel model_;
};

// "Streaming encoder status": the connection state with its picture, the level of both
// channels, Connect / Disconnect and the live button.
class TBassStreamingToolWindowForm final : public TBaseToolWindowForm {
public:
    TBassStreamingToolWindowForm(QWidget* owner, IInstanceData* instance);
    ~TBassStreamingToolWindowForm() override;

    static std::string GetClassID() { return TBassStreamingToolWindowModel::GetClassID(); }
    static std::string GetClassDescription() { return TBassStreamingToolWindowModel::GetClassDescription(); }
    std::string FormClassID() const override { return GetClassID(); }
    std::string FormClassDescription() const override { return GetClassDescription(); }
    int GetDefaultHeight() const override { return TBassStreamingToolWindowModel::DefaultHeight; }

    TBassStreamingToolWindowModel& Model() { return *model_; }
    QLabel* StateLabel() const { return state_; }
    QPushButton* ConnectButton() const { return connect_; }
    QPushButton* LiveButton() const { return live_; }
    QProgressBar* LevelBar(int channel) const { return channel == 0 ? left_ : right_; }

private:
    void ShowDisplay();
    void ShowLevels();

    std::unique_ptr<TBassStreamingToolWindowModel> model_;
    QLabel* picture_;
    QLabel* state_;
    QProgressBar* left_;
    QProgressBar* right_;
    QPushButton* connect_;
    QPushButton* live_;
    QTimer* levelTimer_;
};

// Registers the encoder page and the status window when the streaming module is loaded.
void RegisterStreamingWindows(IInstanceData& instance, IFactory& factory);

} // namespace ondavera
