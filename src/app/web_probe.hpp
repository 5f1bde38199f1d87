#pragma once
// The browser build's window into the running game for the page and its
// automated test: what an object shows and where it is on the page.
namespace engine::ui {
class Ui;
}

// Attaches the UI the probe reads from; null detaches it.
void AttachWebProbe(engine::ui::Ui* ui);
