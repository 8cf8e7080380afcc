/*
 * Runs a grid of cart players under one shared lock: it builds them from the configured grid size,
 * hands wall-wide settings down to them and reacts to what they report. The start message of a
 * cart comes in through the wall's message queue and sets off that cart's triggers across the
 * wall, while text commands arrive as EXECUTE messages on the same path. Loading from XML is split
 * into reading and taking in. The carts are created in AfterConstruction and released in
 * BeforeDestruction, and methods in between rely on their number staying the same.
 */
#include "playout/cart_wall_control.h"

#include "core/lists/xml.h"
#include "core/object/message_queue.h"
#include "core/services/remote_intf.h"
#include "core/settings/configuration.h"
#include "core/text/command_words.h"
#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "core/text/range_errors.h"

#include <algorithm>

namespace ondavera {

namespace {

constexpr std::uint32_t AllChanges = 0xFFFFFFFFu;
const char* const MainCategory = "Ondavera";
const char* const Section = "Cartwall";

} // namespace

TCartwallControlOptions DefaultCartwallControlOptions() {
    TCartwallControlOptions options;
    options.Include(cwcoSaveWithTemplate);
    options.Include(cwcoKeepOpen);
    options.Include(cwcoLogging);
    return options;
}

TPlayerControlOptions CartPlayerOptions(TCartwallControlOptions options) {
    static constexpr std::pair<TCartwallControlOption, TPlayerControlOption> Map[] = {
        {cwcoLogging, poLogging},
        {cwcoIndependentPFL, poIndependentPFL},
        {cwcoIndependentPFLEndMon, poIndependentPFLEndMon},
        {cwcoAutoPFLOff, poAutoPFLOff},
        {cwcoAutoFadeOut, poAutoFadeOut},
        {cwcoResetLoop, poResetLoop},
        {cwcoResetHook, poResetHook},
    };
    // Wall options without a row in Map never reach a cart. The defaults, for instance, hold
    // cwcoSaveWithTemplate, cwcoKeepOpen and cwcoLogging, and come out as poLogging alone.
    TPlayerControlOptions result;
    for (const auto& [wall, player] : Map) {
        if (options.Contains(wall)) {
            result.Include(player);
        }
    }
    return result;
}

TCartWallControl::TCartWallControl(IInstanceData* instance)
    : TUpdateObject(instance, TLockRank::Playlist), countX_(3), countY_(2),
      options_(DefaultCartwallControlOptions()) {
    // Without a configuration the 3 by 2 grid and the default options from the initialisers stand.
    if (Ref<IConfiguration> config = instance->GetConfig()) {
        // A grid read as negative has no carts rather than a size that wraps round.
        countX_ = std::max(0, config->ReadInteger(MainCategory, Section, "PlayerCountX", 3));
        countY_ = std::max(0, config->ReadInteger(MainCategory, Section, "PlayerCountY", 2));
        options_ =
            ReadCartwallControlOptions(*config, MainCategory, Section, DefaultCartwallControlOptions());
    }
}

TCartWallControl::~TCartWallControl() = default;

std::unique_ptr<TMessageQueue> TCartWallControl::CreateMessageQueue() {
    return std::make_unique<TSyncMessageQueue>(Instance(), this);
}

void TCartWallControl::AfterConstruction() {
    TUpdateObject::AfterConstruction();
    const int count = countX_ * countY_;
    const TPlayerControlOptions playerOptions = CartPlayerOptions(options_);
    carts_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // The cart's index is its place in carts_, which ProcessMessage and the trigger loop rely
        // on. A 3 by 2 grid gives the indices 0 to 5.
        carts_.push_back(MakeOwned<TCartPlayerControl>(Instance(), LockObject(), i, count, playerOptions));
        MessageQueue()->Subscribe(carts_.back().get());
    }
    if (Ref<IRemoteController> remote = Instance()->GetRemoteController()) {
        MessageQueue()->Subscribe(remote.get());
    }
}

void TCartWallControl::BeforeDestruction() {
    SetDestroying();
    if (Ref<IRemoteController> remote = Instance()->GetRemoteController()) {
        MessageQueue()->Unsubscribe(remote.get());
    }
    // Unsubscribing uses the carts' raw pointers, so it has to come before carts_ is cleared.
    for (const auto& cart : carts_) {
        MessageQueue()->Unsubscribe(cart.get());
    }
    TUpdateObject::BeforeDestruction();
    // Outside the lock: a cart waits for its build thread, which may read an item under it.
    carts_.clear();
}

void TCartWallControl::NotifyChanges() {
    if (ChangeFlags() != 0) {
        Notify("CARTWALLCONTROL_CHANGE");
    }
}

int TCartWallControl::GetPlayerCountX() {
    return GetLocked(countX_);
}

int TCartWallControl::GetPlayerCountY() {
    return GetLocked(countY_);
}

// Read without the lock, since carts_ is not resized between construction and destruction.
int TCartWallControl::GetPlayerCount() {
    return static_cast<int>(carts_.size());
}

// The wall keeps ownership of the returned cart. With six carts 0 to 5 are valid, -1 raises
// ERangeError and 6 raises EListError.
TCartPlayerControl* TCartWallControl::GetPlayerControl(int iIndex) {
    if (iIndex < 0) {
        throw ERangeError();
    }
    if (iIndex >= GetPlayerCount()) {
        throw EListError(Format("TOndaveraCartWall.PlayerControl: index out of bounds (%d)", iIndex));
    }
    return carts_[static_cast<std::size_t>(iIndex)].get();
}

bool TCartWallControl::GetPFLMode() {
    return GetLocked(pflMode_);
}

void TCartWallControl::SetPFLMode(bool iValue) {
    UpdateScope update(*this);
    // Compares with the last wall-wide value, not with the carts: a cart switched on its own keeps
    // its mode until the wall's value really changes.
    if (iValue != pflMode_) {
        pflMode_ = iValue;
        for (const auto& cart : carts_) {
            cart->SetPFLMode(iValue);
        }
        AddChangeFlags(AllChanges);
    }
    update.End();
}

TCartwallControlOptions TCartWallControl::GetOptions() {
    return GetLocked(options_);
}

void TCartWallControl::SetOptions(TCartwallControlOptions iValue) {
    UpdateScope update(*this);
    // A change that concerns the wall alone, such as cwcoKeepOpen, still counts as a change,
    // though the carts are then handed the same player options again.
    if (iValue != options_) {
        options_ = iValue;
        const TPlayerControlOptions playerOptions = CartPlayerOptions(iValue);
        for (const auto& cart : carts_) {
            cart->SetOptions(playerOptions);
        }
        AddChangeFlags(AllChanges);
    }
    update.End();
}

// Playing and fading carts are passed over, so closing the wall never cuts off sound that is on
// air. TakeContents depends on this too.
void TCartWallControl::CloseAll() {
    UpdateScope update(*this);
    for (const auto& cart : carts_) {
        const TPlayerState state = cart->GetState();
        if (state != psPlaying && state != psFading) {
            cart->Close();
        }
    }
    update.End();
}

// Messages, under the lock on the dispatcher thread.

void TCartWallControl::ProcessMessage(const Ref<IBaseMessage>& message) {
    const std::string& type = message->GetMessageType();
    if (type == "PLAYERCONTROL_START") {
        // The cart index is the third value, so a shorter message names no cart and is dropped.
        if (message->GetDataCount() < 3) {
            return;
        }
        // Kept at 64 bits until the range check, so that a huge value cannot be narrowed into a
        // valid index. The check also has to precede the sender comparison, which indexes carts_.
        const std::int64_t index = message->GetData(2).AsInt64();
        // Only the start of one of this wall's carts.
        if (index < 0 || index >= GetPlayerCount() ||
            carts_[static_cast<std::size_t>(index)]->GetObjectID() != message->GetSender()) {
            return;
        }
        StartTriggers(static_cast<int>(index));
    } else if (type == "EXECUTE") {
        if (message->GetDataCount() > 0) {
            ExecuteCommand(message->GetData(0).AsString());
        }
    }
}

// Applies the triggers of the started cart to the carts in index order, itself included. The state
// is read afresh before each test, so the effect of one trigger can decide whether the next one
// applies to the same cart.
void TCartWallControl::StartTriggers(int index) {
    TCartPlayerControl& started = *carts_[static_cast<std::size_t>(index)];
    for (int i = 0; i < GetPlayerCount(); ++i) {
        TCartPlayerControl& cart = *carts_[static_cast<std::size_t>(i)];
        if (started.GetStartTrigger(i) && cart.GetState() == psLoaded) {
            cart.Start();
        }
        if (started.GetStopTrigger(i) && (cart.GetState() == psPlaying || cart.GetState() == psFading)) {
            cart.Stop();
        }
        // Unlike the stop trigger, this leaves a fading cart alone, so a running fade is not begun
        // a second time.
        if (started.GetFadeTrigger(i) && cart.GetState() == psPlaying) {
            cart.FadeOut();
        }
    }
}

// The fixed commands must match exactly, including case and blanks. Text that fits no form is
// ignored without an error, because commands meant for others arrive here as well.
void TCartWallControl::ExecuteCommand(const std::string& text) {
    if (text == "CARTWALL CLOSE ALL") {
        CloseAll();
    } else if (text == "CARTWALL STOP ALL") {
        for (const auto& cart : carts_) {
            // Fading carts are left to finish their fade, whereas a stop trigger ends them.
            if (cart->GetState() == psPlaying) {
                cart->Stop();
            }
        }
    } else if (text == "CARTWALL PFL ON") {
        SetPFLMode(true);
    } else if (text == "CARTWALL PFL OFF") {
        SetPFLMode(false);
    } else if (text == "CARTWALL PFL ON/OFF") {
        SetPFLMode(!GetPFLMode());
    } else {
        // "CARTWALL<blanks>VOLUME<blanks><digits>", anything after the digits ignored. Read
        // with a cap: any number above 255 is out of range, however long.
        std::string_view rest;
        std::string_view number;
        std::size_t at = 0;
        std::int64_t value = 0;
        // For "CARTWALL VOLUME 128", rest begins at VOLUME and number at 128, so the carts get
        // volume 128. A value of 300 raises before any cart is touched, and 255 is the highest
        // that fits the 8-bit volume.
        if (WordWithArgument(text, "CARTWALL", rest) && WordWithArgument(rest, "VOLUME", number) &&
            ReadNumber(number, at, 256, value)) {
            if (value > 255) {
                throw ERangeError();
            }
            for (const auto& cart : carts_) {
                cart->SetVolume(static_cast<std::uint8_t>(value));
            }
        }
    }
}

// XML.

Ref<IXMLNode> TCartWallControl::SaveAsXML(const Ref<IXMLDocument>& iDocument) {
    // Held over the whole loop, so the saved carts belong to one moment. They are written in index
    // order because a load matches elements to carts by position alone.
    ReadScope scope(*this);
    Ref<IXMLElement> wall = iDocument->CreateElement("CartWall");
    for (const auto& cart : carts_) {
        wall->AppendChild(cart->SaveAsXML(iDocument));
    }
    return Ref<IXMLNode>(wall);
}

void TCartWallControl::LoadFromXML(const Ref<IXMLNode>& iXML) {
    TakeContents(ReadXML(iXML));
}

std::vector<TCartContent> TCartWallControl::ReadXML(const Ref<IXMLNode>& iXML) {
    // Read in full, outside the lock, before anything changes.
    const int count = GetPlayerCount();
    std::vector<TCartContent> contents;
    // The limit counts elements taken, not nodes seen, so text between the elements shifts
    // nothing. With six carts and eight elements the last two are not read.
    for (Ref<IXMLNode> child = iXML->GetFirstChild(); child && static_cast<int>(contents.size()) < count;
         child = child->GetNextSibling()) {
        if (!Query<IXMLElement>(child)) {
            continue;
        }
        contents.push_back(TCartPlayerControl::ReadContent(Instance(), child, count));
    }
    return contents;
}

// Expects no more contents than there are carts, which ReadXML ensures, as carts_[i] is not
// checked here. With four contents for six carts, the last two are only closed, unless they are
// playing or fading.
void TCartWallControl::TakeContents(const std::vector<TCartContent>& contents) {
    UpdateScope update(*this);
    CloseAll();
    for (std::size_t i = 0; i < contents.size(); ++i) {
        carts_[i]->LoadContent(contents[i]);
    }
    update.End();
}

} // namespace ondavera
