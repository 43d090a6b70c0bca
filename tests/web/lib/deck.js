// Decks the browser tests write into the program's configuration.
'use strict';

const button = (id, label, icon, action, extra = {}) => ({
  id,
  label,
  icon,
  color: '#7c5cff',
  action,
  ...extra,
});

// Three pages: Home (a key press, a page jump, a confirmed lock, an app), Music and Games.
function testDeck() {
  return [
    {
      id: 'prof0000main',
      name: 'Living room',
      pages: [
        {
          id: 'page0000home',
          name: 'Home',
          columns: 3,
          buttons: [
            button('btn00000enter', 'Enter', '↩️', { type: 'keys', target: 'enter' }),
            button('btn000000jump', 'To games', '🎮', { type: 'page', target: 'page000games' }),
            button('btn000000lock', 'Lock PC', '🔒', {
              type: 'system',
              target: 'lock',
              confirm: true,
            }),
            button('btn00spotify', 'Spotify', '🎧', { type: 'url', target: 'spotify:' }),
          ],
        },
        {
          id: 'page000music',
          name: 'Music',
          columns: 4,
          buttons: [button('btn00000next', 'Next', '⏭️', { type: 'media', target: 'next' })],
        },
        { id: 'page000games', name: 'Games', columns: 3, buttons: [] },
      ],
    },
    {
      id: 'prof000work0',
      name: 'Work',
      pages: [
        {
          id: 'page0000work',
          name: 'Desk',
          columns: 3,
          buttons: [button('btn0000copy0', 'Copy', '📋', { type: 'keys', target: 'cmd+c' })],
        },
      ],
    },
  ];
}

module.exports = { testDeck };
