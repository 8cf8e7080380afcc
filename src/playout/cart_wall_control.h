#pragma once

#include "core/lists/xml_storage.h"
#include "core/object/update_object.h"
#include "playout/cart_player_control.h"

#include <vector>

namespace ondavera {

// The cart wall: a grid of carts with common options, a common pre-listen mode, the triggers
// between carts, its commands and its XML.
class ICartWallControl : public virtual IUpdateObject {
public:
    virtual int GetPlayerCountX() = 0;
    virtual int GetPlayerCountY() = 0;
    virtual int GetPlayerCount() = 0;
    // The cart at that index; the wall owns it.
    virtual TCartPlayerControl* GetPlayerControl(int iIndex) = 0;
    virtual bool GetPFLMode() = 0;
    virtual void SetPFLMode(bool iValue) = 0;
    virtual TCartwallControlOptions GetOptions() = 0;
    virtual void SetOptions(TCartwallControlOptions iValue) = 0;
    // Closes every cart that neither plays nor fades.
    virtual void CloseAll() = 0;
};
ONDAVERA_INTERFACE(ICartWallControl, "{B6410801-D50B-4796-8708-18DCC9DDCE02}")

// {cwcoSaveWithTemplate, cwcoKeepOpen, cwcoLogging}.
TCartwallControlOptions DefaultCartwallControlOptions();
// The player options the carts of a wall with `options` carry.
TPlayerControlOptions CartPlayerOptions(TCartwallControlOptions options);

// The cart wall model. Its lock guards the wall, every cart and every stack. Its queue is
// delivered on the dispatcher thread and hears its carts and every command text.
class TCartWallControl final : public TUpdateObject,
                               public virtual ICartWallControl,
                               public virtual IXMLStorage {
public:
    // The grid and the options come from section "Cartwall" of the main category.
    explicit TCartWallControl(IInstanceData* instance);
    ~TCartWallControl() override;

    void AfterConstruction() override;
    void BeforeDestruction() override;

    int GetPlayerCountX() override;
    int GetPlayerCountY() override;
    int GetPlayerCount() override;
    TCartPlayerControl* GetPlayerControl(int iIndex) override;
    bool GetPFLMode() override;
    void SetPFLMode(bool iValue) override;
    TCartwallControlOptions GetOptions() override;
    void SetOptions(TCartwallControlOptions iValue) override;
    void CloseAll() override;

    // IXMLStorage: the element "CartWall", one child per cart. A load reads every cart's
    // element before it changes anything: an element that fails leaves every cart as it was.
    Ref<IXMLNode> SaveAsXML(const Ref<IXMLDocument>& iDocument) override;
    void LoadFromXML(const Ref<IXMLNode>& iXML) override;
    // The two halves of a load: every cart's content read without changing anything, then
    // taken in, in one update.
    std::vector<TCartContent> ReadXML(const Ref<IXMLNode>& iXML);
    void TakeContents(const std::vector<TCartContent>& contents);

protected:
    std::unique_ptr<TMessageQueue> CreateMessageQueue() override;
    void ProcessMessage(const Ref<IBaseMessage>& message) override;
    void NotifyChanges() override;

private:
    void StartTriggers(int index);
    void ExecuteCommand(const std::string& text);

    int countX_;
    int countY_;
    TCartwallControlOptions options_;
    bool pflMode_ = false;
    // Fixed for the wall's life once created.
    std::vector<Owned<TCartPlayerControl>> carts_;
};

} // namespace ondavera
