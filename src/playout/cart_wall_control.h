#pragma once

#include "core/lists/xml_storage.h"
#include "core/object/update_object.h"
#include "core/services/cart_wall_intf.h"
#include "playout/cart_player_control.h"

#include <vector>

namespace ondavera {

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
