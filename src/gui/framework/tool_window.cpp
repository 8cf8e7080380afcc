/*
 * Builds the common frame of the tool windows, feeds remote commands to them and keeps their
 * shared settings in the configuration. The border is the form's own background, seen in the
 * layout margins around the content panel, so its colour lives in the form's palette and its width
 * in the margins. Messages come in through the window's queue and pass HandleMessage, which hands
 * matching commands to ExecuteCommand. Loading and saving use the same keys, and the capabilities
 * decide which of the optional ones take part.
 */
#include "gui/framework/tool_window.h"

#include "core/object/message.h"
#include "core/object/message_queue.h"
#include "core/object/observable.h"
#include "core/services/remote_intf.h"
#include "core/settings/configuration.h"
#include "gui/framework/qt_colors.h"
#include "gui/framework/tool_window_config.h"
#include "gui/framework/window_queue.h"

#include <QApplication>
#include <QVBoxLayout>

namespace ondavera {

TBaseToolWindowForm::TBaseToolWindowForm(QWidget* owner, IInstanceData* instance)
    : TBaseFactoryForm(owner, instance), pnlMain_(new QWidget(this)) {
    setWindowFlag(Qt::FramelessWindowHint);
    setAutoFillBackground(true);
    pnlMain_->setObjectName("pnlMain");
    pnlMain_->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->addWidget(pnlMain_);
    // Both calls need what was built above: the colour is also set against the panel's palette,
    // the width goes to the layout. SetBorderWidth is virtual, but a call from here runs the base
    // version.
    SetBorderColor(Qt::black);
    SetBorderWidth(0);

    queue_ = CreateWindowQueue(instance, "TBaseToolWindowForm",
                               [this](const Ref<IBaseMessage>& message) { HandleMessage(message); });
    if (Ref<IRemoteController> controller = instance->GetRemoteController()) {
        // Kept so that the destructor unsubscribes from the very object subscribed to here.
        remoteController_ = Ref<IInterface>(controller.get());
        queue_->Subscribe(controller.get());
    }
}

TBaseToolWindowForm::~TBaseToolWindowForm() {
    if (auto controller = Query<IObservable>(remoteController_)) {
        queue_->Unsubscribe(controller.get());
    }
    // Destroyed by hand because its handler captures this: left to the member order, remoteID_,
    // which HandleMessage reads, would go before the queue.
    queue_.reset();
}

void TBaseToolWindowForm::ExecuteCommand(const std::string&) {}

void TBaseToolWindowForm::HandleMessage(const Ref<IBaseMessage>& iMessage) {
    // An empty identifier turns remote control off for this window, and the count is checked
    // before the first data item is read.
    if (!GetCapabilities().Contains(twcRemoteControl) || remoteID_.empty() ||
        iMessage->GetMessageType() != "EXECUTE" || iMessage->GetDataCount() < 1) {
        return;
    }
    if (auto command = MatchRemoteCommand(remoteID_, iMessage->GetData(0).AsString())) {
        ExecuteCommand(*command);
    }
}

void TBaseToolWindowForm::SetBorderWidth(int iValue) {
    // The clamped value is stored, so -3 is also reported and saved as 0.
    borderWidth_ = std::max(iValue, 0);
    layout()->setContentsMargins(borderWidth_, borderWidth_, borderWidth_, borderWidth_);
}

std::string TBaseToolWindowForm::GetCaption() const {
    return FormClassDescription();
}

int TBaseToolWindowForm::GetDefaultHeight() const {
    return height();
}

QDialog* TBaseToolWindowForm::CreateConfigForm(QWidget* owner) {
    return new TBaseToolWindowConfigForm(owner, this, Instance());
}

QColor TBaseToolWindowForm::GetBorderColor() const {
    return palette().color(QPalette::Window);
}

void TBaseToolWindowForm::SetBorderColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    setPalette(p);
    // The content keeps the ordinary window colour.
    QPalette inner = pnlMain_->palette();
    // Taken from the application, since the form's palette now has the border colour in this role.
    inner.setColor(QPalette::Window, QApplication::palette().color(QPalette::Window));
    pnlMain_->setPalette(inner);
}

void TBaseToolWindowForm::LoadConfig(const std::string& iCategory, const std::string& iSection) {
    Ref<IConfiguration> config = Instance()->GetConfig();
    if (!config) {
        return;
    }
    // A missing or different text leaves the current alignment as it is.
    const std::string align = config->ReadString(iCategory, iSection, "Align", "");
    if (align == "Bottom") {
        align_ = twaBottom;
    } else if (align == "Top") {
        align_ = twaTop;
    }
    // The current value is the default here and for the keys below, so a section without the key
    // changes nothing.
    SetBorderWidth(config->ReadInteger(iCategory, iSection, "BorderWidth", borderWidth_));
    // Kept so that the colour chosen in the dialog outlasts the window.
    SetBorderColor(
        ToQColor(config->ReadColor(iCategory, iSection, "BorderColor", FromQColor(GetBorderColor()))));
    if (GetCapabilities().Contains(twcAutoHide)) {
        autoHide_ = config->ReadOnOff(iCategory, iSection, "AutoHide", autoHide_);
    }
    if (GetCapabilities().Contains(twcRemoteControl)) {
        remoteID_ = config->ReadString(iCategory, iSection, "RemoteID", remoteID_);
    }
}

void TBaseToolWindowForm::SaveConfig(const std::string& iCategory, const std::string& iSection) {
    Ref<IConfiguration> config = Instance()->GetConfig();
    if (!config) {
        return;
    }
    // Only two texts exist: twaNone is written as "Top" and so comes back as twaTop.
    config->WriteString(iCategory, iSection, "Align", align_ == twaBottom ? "Bottom" : "Top");
    config->WriteInteger(iCategory, iSection, "BorderWidth", borderWidth_);
    config->WriteColor(iCategory, iSection, "BorderColor", FromQColor(GetBorderColor()));
    // Windows without the capability leave the key untouched, as they do when loading.
    if (GetCapabilities().Contains(twcAutoHide)) {
        config->WriteOnOff(iCategory, iSection, "AutoHide", autoHide_);
    }
    if (GetCapabilities().Contains(twcRemoteControl)) {
        config->WriteString(iCategory, iSection, "RemoteID", remoteID_);
    }
}

} // namespace ondavera
