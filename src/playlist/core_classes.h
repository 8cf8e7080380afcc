#pragma once

namespace ondavera {

class IFactory;

// Registers the playlist model's classes in the order menus and dialogs offer them: item
// kinds (every kind, those the main window adds, those the database window adds), playlist
// importers and exporters, actions, then cue data items.
void RegisterCoreClasses(IFactory& factory);

// Makes the core module register the classes above and the factory, playlists and the
// instance build the playlist model's objects; called once from main.
void InstallPlaylistModel();

} // namespace ondavera
