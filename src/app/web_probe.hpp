#pragma once
// What the browser build's page calls in the running game: gomoku_probe (what
// an object shows and where it is on the page, for the page's test) and the
// hand-over from the phone keyboard's hidden field (web/index.html).
namespace engine::ui {
class Ui;
}

// Attaches the UI the probe reads from; null detaches it.
void AttachWebProbe(engine::ui::Ui* ui);
