/*
 * Builds ready-filled containers, either from a whole playlist or as a sequence of short hooks cut
 * from its items. The hook variant works on clones of the given items, so their own cue points
 * stay as they are, and joins the clones with optional opener, sweeper and closer items from the
 * repository.
 */
#include "playlist/containers/container_routines.h"

#include "core/lists/strings.h"
#include "core/platform/translate.h"

namespace ondavera {

Ref<IContainerPlaylistItem> CreateContainerItem(IInstanceData& Instance, const Ref<IPlaylist>& List,
                                                bool CopyItems) {
    Ref<IContainerPlaylistItem> container = NewContainerPlaylistItem(&Instance);
    container->SetTitle(Translate("Container"));
    // Either way the content goes into the playlist the container already owns; List itself does
    // not become the inner playlist.
    if (CopyItems) {
        container->GetPlaylist()->Copy(Ref<IPersistentList>(List));
    } else {
        container->GetPlaylist()->Assign(Ref<IBaseList>(List));
    }
    return container;
}

Ref<IContainerPlaylistItem> CreateHookContainer(IInstanceData& Instance, const Ref<IPlaylist>& Items) {
    Ref<IContainerPlaylistItem> container = NewContainerPlaylistItem(&Instance);
    Ref<IPlaylist> playlist = container->GetPlaylist();
    std::vector<Ref<IPlaylistItem>> items;
    for (const Ref<IInterface>& entry : TBaseList::ItemsOf(Ref<IBaseList>(Items))) {
        // Entries that are not playlist items are dropped here, so the test for a following item
        // further down counts real items only.
        if (Ref<IPlaylistItem> item = Query<IPlaylistItem>(entry)) {
            items.push_back(item);
        }
    }
    std::string title;
    // The repository's items are imported from their files (tags, detection) before the
    // playlist is locked.
    const Ref<IPlaylistItem> opener = Instance.GetRepositoryItem(riHookOpener);
    // Any of the three may be null and is then left out. With all present, three items give
    // opener, hook, sweeper, hook, sweeper, hook, closer.
    const Ref<IPlaylistItem> sweeper = Instance.GetRepositoryItem(riHookSweeper);
    const Ref<IPlaylistItem> closer = Instance.GetRepositoryItem(riHookCloser);
    UpdateScope update(*playlist);
    if (opener) {
        playlist->Add(Ref<IInterface>(opener));
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Ref<IPlaylistItem>& item = items[i];
        // The hook points become the clone's cue in, fade out and cue out. With 30, 45 and 48
        // seconds in a long enough item, the container plays 30 to 45 if another entry follows,
        // and 30 to 48 if this is the last one.
        const TTimeValue hookIn = item->GetCuePosition(ptHookIn);
        const TTimeValue hookFade = item->GetCuePosition(ptHookFade);
        const TTimeValue hookOut = item->GetCuePosition(ptHookOut);
        Ref<IPlaylistItem> hook = Query<IPlaylistItem>(item->Clone());
        // Cleared on its own first, so the positions set next start from nothing.
        hook->GetCueData()->Clear();
        UpdateScope hookUpdate(*hook);
        hook->SetCuePosition(ptCueIn, hookIn);
        hook->SetCuePosition(ptFadeOut, hookFade);
        hook->SetCuePosition(ptCueOut, hookOut);
        // Ends the grouped cue changes before the clone joins the playlist.
        hookUpdate.End();
        playlist->Add(Ref<IInterface>(hook));
        if (sweeper && i + 1 < items.size()) {
            // A copy each time: one item object must not stand in a playlist twice.
            playlist->Add(Ref<IInterface>(Query<IPlaylistItem>(sweeper->Clone())));
        }
        title += (i == 0 ? "" : ", ") + item->GetTitle();
    }
    if (closer) {
        playlist->Add(Ref<IInterface>(closer));
    }
    update.End();
    // Holds the titles of the source items only, joined by commas; opener, sweeper and closer are
    // not named.
    container->SetTitle(title);
    container->GetArtists()->Add(Translate("Hook Container"));
    return container;
}

} // namespace ondavera
