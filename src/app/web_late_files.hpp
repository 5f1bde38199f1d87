#pragma once
// The browser build preloads only what the first frame needs. The fallback
// faces (emoji, Chinese, Japanese and Korean, Arabic, Hebrew, symbols) and the
// music are megabytes, so the page fetches them from the server after the
// first frame: text drawn before is drawn again as each face arrives, and the
// music starts with the first tune to arrive.

// Admits a tune to the music's choice only once its file is there; before
// the first scene, so no tune is tried before it arrives.
void WaitForLateTunes();

// Starts the fetches of the files the assets folder lacks; once is enough.
void FetchLateFiles();
