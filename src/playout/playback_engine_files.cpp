/*
 * Keeps the playback engine's event lists and desktops on disk. Each playlist has its own event
 * list file, while a desktop is one XML document holding the playlists and, if its options ask for
 * it, the cart wall. Loading a desktop goes from LoadDesktop to LoadDesktopXML, which reads the
 * elements first and hands the results over under the engine's lock; saving goes from SaveDesktop
 * through SaveDesktopAs to SaveAsXML. Event list failures are logged playlist by playlist, whereas
 * desktop failures are raised to the caller.
 */
#include "playout/playback_engine.h"

#include "core/lists/factory.h"
#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/utils.h"
#include "playout/cart_wall_control.h"
#include "playout/playback_control.h"

namespace ondavera {

namespace {

// Every bit is set, so replacing the desktop is announced as a change of everything.
constexpr std::uint32_t AllChanges = 0xFFFFFFFFu;

} // namespace

// Event lists.

void TPlaybackEngine::LoadEventLists(IConfiguration& config) {
    // Works on a copy of the list, so the engine's lock is not held while files are read.
    std::vector<Ref<TPlaybackControl>> controls = GetLocked(playbackControls_);
    for (std::size_t n = 0; n < controls.size(); ++n) {
        // The try block sits inside the loop: a file that cannot be read costs one playlist its
        // events, and the rest still load.
        try {
            const std::string file = FindStandardEventList(config, rootFolder_, static_cast<int>(n));
            if (!file.empty()) {
                controls[n]->GetEventList()->LoadFromFile(file);
            }
        } catch (const std::exception& e) {
            Log(lcError, FormatTr("Error loading event list: %s", e.what()));
        }
    }
}

void TPlaybackEngine::SaveEventLists() {
    std::vector<Ref<TPlaybackControl>> controls = GetLocked(playbackControls_);
    for (const Ref<TPlaybackControl>& control : controls) {
        if (!control->GetOptions().Contains(plcoAutoSaveEvents)) {
            continue;
        }
        // The root folder is joined without a separator and must therefore end in one. The
        // playlist with index 0 is saved as standard0.vqe.
        const std::string file = rootFolder_ + Format("standard%d.vqe", control->GetIndex());
        try {
            control->GetEventList()->SaveToFile(file);
        } catch (const std::exception& e) {
            Log(lcError, FormatTr("Error saving event list to %s: %s", file, e.what()));
        }
    }
}

// Desktop files.

Ref<IXMLNode> TPlaybackEngine::SaveAsXML(const Ref<IXMLDocument>& iDocument, bool iAsTemplate) {
    ReadScope<IUpdateObject> scope(*this);
    Ref<IXMLElement> root = iDocument->CreateElement("Ondavera");
    root->SetAttribute("Version", "5");
    root->SetAttribute("ProgramVersion", GetVersionString(true, true));
    // The elements carry no reference to their playlist here: LoadDesktopXML gives the first one
    // to the first playlist, the second to the second, so this order matters.
    for (const Ref<TPlaybackControl>& control : playbackControls_) {
        root->AppendChild(control->SaveAsXMLEx(iDocument));
    }
    if (cartWall_ && cartWall_->GetOptions().Contains(iAsTemplate ? cwcoSaveWithTemplate : cwcoSaveWithDesktop)) {
        root->AppendChild(cartWall_->SaveAsXML(iDocument));
    }
    return Ref<IXMLNode>(root);
}

void TPlaybackEngine::LoadFromXML(const Ref<IXMLNode>& iXML) {
    LoadDesktopXML(iXML, nullptr);
}

void TPlaybackEngine::LoadDesktopXML(const Ref<IXMLNode>& iXML, const std::string* filename) {
    // Every element is read before anything changes: one that fails leaves every playlist,
    // event list and cart as they were.
    const std::vector<Ref<TPlaybackControl>> controls = GetLocked(playbackControls_);
    std::vector<TBasePlaybackControl::TLoadedContent> contents;
    std::vector<TCartContent> carts;
    // Tells a cart wall element without carts from a desktop without that element; in the second
    // case the wall is not touched.
    bool hasCarts = false;
    for (Ref<IXMLNode> child = iXML->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->GetNodeType() != ELEMENT_NODE) {
            continue;
        }
        const std::string name = child->GetNodeName();
        if (name == "PlaybackControl") {
            // Elements beyond this engine's playlists are left alone.
            if (contents.size() < controls.size()) {
                // The number of contents read so far is also the index of the playlist that reads
                // the next element.
                contents.push_back(controls[contents.size()]->ReadXMLEx(child));
            }
        } else if (name == "CartWall" && cartWall_) {
            carts = cartWall_->ReadXML(child);
            hasCarts = true;
        }
    }
    UpdateScope update(*this);
    for (std::size_t n = 0; n < contents.size(); ++n) {
        controls[n]->TakeLoadedContent(std::move(contents[n]));
    }
    if (hasCarts) {
        cartWall_->TakeContents(carts);
    }
    if (filename) {
        // A template gives its content but not its name, so the desktop loaded from it does not
        // count as that file.
        desktopFilename_ = IsDesktopTemplate(*filename) ? std::string() : *filename;
        AddChangeFlags(AllChanges);
    }
    update.End();
}

void TPlaybackEngine::LoadDesktop(const std::string& iFilename) {
    try {
        // The file and every element are read before the engine's lock is taken.
        Ref<IXMLDocument> document = LoadXMLDocument(iFilename);
        LoadDesktopXML(Ref<IXMLNode>(document->GetDocumentElement()), &iFilename);
    } catch (const std::exception& e) {
        throw EOndavera(FormatTr("Error opening %s: %s", iFilename, e.what()));
    }
}

void TPlaybackEngine::SaveDesktop() {
    const std::string file = GetDesktopFilename();
    if (file.empty()) {
        throw EOndavera(Translate("Desktop filename is not set."));
    }
    SaveDesktopAs(file);
}

void TPlaybackEngine::SaveDesktopAs(const std::string& iFilename) {
    Ref<IFactory> factory = Instance()->GetFactory();
    Ref<IXMLDocument> document = factory ? factory->CreateXMLDocument() : CreateXMLDoc();
    // The file name decides whether this is a template, and with it which cart wall option
    // SaveAsXML looks at.
    document->SetDocumentElement(Query<IXMLElement>(SaveAsXML(document, IsDesktopTemplate(iFilename))));
    // Written outside the engine's lock, through a temporary file: a failed save raises and
    // leaves the old file and the desktop file name as they were.
    document->Save(iFilename, TOutputFormat::ofIndent);
    UpdateScope update(*this);
    desktopFilename_ = iFilename;
    AddChangeFlags(AllChanges);
    update.End();
}

void TPlaybackEngine::NewDesktop() {
    UpdateScope update(*this);
    for (const Ref<TPlaybackControl>& control : playbackControls_) {
        control->Clear();
    }
    // A cart wall set to stay open keeps its carts across a new desktop.
    if (cartWall_ && !cartWall_->GetOptions().Contains(cwcoKeepOpen)) {
        cartWall_->CloseAll();
    }
    desktopFilename_.clear();
    // Reset after the clearing above, so the new desktop starts unmodified whatever that clearing
    // has set.
    modified_ = false;
    AddChangeFlags(AllChanges);
    update.End();
}

} // namespace ondavera
