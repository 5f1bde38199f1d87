#pragma once
// The process-wide singletons the menu scene carries (each on a root object
// of its own, so that surviving scene changes keeps only it).

// Places every singleton the game needs from start-up that is not alive yet:
// PersistentData, NetworkManager with its settings, SoundController with its
// clips, SceneController with its loading overlay, GPGSManager, and the two
// dialog singletons with their widget trees.
void PlaceMenuSingletons();

// The dialog singletons alone; the game scenes call it too, so that a scene
// started on its own (tests) still has its dialogs.
void PlaceDialogSingletons();
