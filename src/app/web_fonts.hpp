#pragma once
// The browser build preloads the main face only; the fallback faces (emoji,
// Chinese, Japanese and Korean, Arabic, Hebrew, symbols) are megabytes, so
// the page fetches them from the server after the first frame, and text
// drawn before is drawn again with them as each one arrives.

// Starts the fetches of the faces the assets folder lacks; once is enough.
void FetchFallbackFonts();
