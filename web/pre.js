// Runs inside the game's module before main: where the game finds its files
// and where it keeps the player's.
Module.preRun = Module.preRun || [];
Module.preRun.push(function () {
  ENV.GOMOKU_ASSETS = '/assets';
  // The home folder (preferences, local scores) lives in the browser's
  // IndexedDB. When the browser refuses it (some private windows do) the game
  // still runs, with its defaults, and keeps nothing.
  var home = '/home/web_user';
  try {
    FS.mount(IDBFS, {}, home);
  } catch (e) {
    console.warn('gomoku: browser storage is not available (' + e + '); nothing will be kept');
    return;
  }
  addRunDependency('gomoku-storage');
  FS.syncfs(true, function (err) {
    if (err) console.warn('gomoku: stored data could not be read (' + err + '); starting with the defaults');
    removeRunDependency('gomoku-storage');
  });
});

// Called after the game wrote its files; writes them back to IndexedDB, one
// write at a time.
Module.gomokuPersist = (function () {
  var busy = false, again = false;
  function run() {
    if (busy) { again = true; return; }
    busy = true;
    FS.syncfs(false, function (err) {
      busy = false;
      if (err) console.warn('gomoku: data could not be stored in the browser (' + err + ')');
      if (again) { again = false; run(); }
    });
  }
  return run;
})();

// Files the game writes without asking (the local scores) are kept too: the
// browser is told to write back whenever the page is hidden or left.
document.addEventListener('visibilitychange', function () {
  if (document.visibilityState === 'hidden') Module.gomokuPersist();
});
window.addEventListener('pagehide', function () { Module.gomokuPersist(); });
