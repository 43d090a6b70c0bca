// The settings page's role, for now the deck and command bar behind the admin key; then start-up.

function showAdminExpired() {
  S.state = null;
  closeAllSheets();
  showScreen(card('EmberSlate', el('p', {class: 'lead', text: 'This settings link has expired ' +
                                          '— open EmberSlate’s settings from the menu bar again.'})));
}

function mountAdminDeck(root) {
  showScreen(root);
}

function startAdmin() {
  const m = /[#&]k=([^&]+)/.exec(location.hash);
  if (m) {
    S.adminKey = decodeURIComponent(m[1]);
    save('es_admin', S.adminKey);
    history.replaceState(null, '', location.pathname + location.search);
  }
  loadState(true);
  startPolling(8000);
}

if (IS_ADMIN) startAdmin();
else startPhone();
