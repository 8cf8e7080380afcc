#pragma once

#include "gui/framework/factory_form.h"
#include "gui/framework/tool_window_rules.h"

#include <QColor>

#include <memory>
#include <string>

class QDialog;

namespace ondavera {

class IBaseMessage;
class TVCLMessageQueue;

// A tool window ("screen object") that the main window places beside the playlists; the
// factory creates it by class identifier. The GUID is also the factory category of tool
// window classes.
class IToolWindow : public virtual IInterface {
public:
    virtual QWidget* GetForm() = 0;
};
ONDAVERA_INTERFACE(IToolWindow, "{044C6005-9F54-4E4A-9B4C-9D1E35CD09AB}")

// Where the main window docks a tool window.
enum TToolWindowAlign { twaNone, twaTop, twaBottom };

// The base of every tool window: a frame of the border colour and BorderWidth pixels around
// PnlMain(), which holds the content; optional automatic hiding and a remote identifier
// under which "EXECUTE" commands of the remote controller reach ExecuteCommand. GUI thread.
class TBaseToolWindowForm : public TBaseFactoryForm, public virtual IToolWindow {
public:
    // Creates the window's queue and subscribes it to the instance's remote controller.
    TBaseToolWindowForm(QWidget* owner, IInstanceData* instance);
    ~TBaseToolWindowForm() override;

    QWidget* GetForm() override { return this; }
    QWidget* PnlMain() const { return pnlMain_; }
    // The window's queue: derived windows subscribe it to what else they show; every message
    // reaches HandleMessage.
    TVCLMessageQueue* MessageQueue() const { return queue_.get(); }

    // Receives the command text without the identifier. Empty in the base.
    virtual void ExecuteCommand(const std::string& iCommand);
    // Runs for every message of the window's queue; the base obeys remote commands.
    virtual void HandleMessage(const Ref<IBaseMessage>& iMessage);
    // Never negative: a negative width is 0.
    virtual void SetBorderWidth(int iValue);
    // The class description; derived windows extend it.
    virtual std::string GetCaption() const;
    // What the kind can do; the base can do neither.
    virtual TToolWindowCapabilities GetCapabilities() const { return {}; }
    // The current height.
    virtual int GetDefaultHeight() const;
    // The dialog that edits this window; derived windows return their own. The caller owns it.
    virtual QDialog* CreateConfigForm(QWidget* owner);
    // Derived windows call these first, then read or write their own keys of the section.
    virtual void LoadConfig(const std::string& iCategory, const std::string& iSection);
    virtual void SaveConfig(const std::string& iCategory, const std::string& iSection);

    bool GetPlaced() const { return placed_; }
    void SetPlaced(bool value) { placed_ = value; }
    bool GetAutoHide() const { return autoHide_; }
    void SetAutoHide(bool value) { autoHide_ = value; }
    const std::string& GetRemoteID() const { return remoteID_; }
    void SetRemoteID(std::string value) { remoteID_ = std::move(value); }
    int GetBorderWidth() const { return borderWidth_; }
    TToolWindowAlign GetAlign() const { return align_; }
    void SetAlign(TToolWindowAlign value) { align_ = value; }
    QColor GetBorderColor() const;
    void SetBorderColor(const QColor& color);

private:
    QWidget* pnlMain_;
    std::unique_ptr<TVCLMessageQueue> queue_;
    Ref<IInterface> remoteController_;
    bool placed_ = false;
    bool autoHide_ = false;
    std::string remoteID_;
    int borderWidth_ = 0;
    TToolWindowAlign align_ = twaTop;
};

} // namespace ondavera
