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

// Ten buttons that make a tile's life hard: short and long words, a label of many words, text in
// place of an icon (up to 8 characters, the widest letters too), and icons without a label.
function hardButtons(prefix) {
  return [
    button(`${prefix}enter`, 'Enter', '↩️', { type: 'keys', target: 'enter' }),
    button(`${prefix}volup`, 'Volume up', '🔊', { type: 'media', target: 'volup' }),
    button(`${prefix}words`, 'Open the browser window on the big screen', '🌐', {
      type: 'url',
      target: 'https://example.com',
    }),
    button(`${prefix}f11`, 'Fullscreen', 'F11', { type: 'keys', target: 'f11' }),
    button(`${prefix}long`, 'Supercalifragilistic', '🎵', { type: 'media', target: 'playpause' }),
    button(`${prefix}lock`, '', '🔒', { type: 'system', target: 'lock' }),
    button(`${prefix}ctrl`, 'Switch app', 'Ctrl+Alt', { type: 'keys', target: 'cmd+tab' }),
    button(`${prefix}wide`, '', 'WWWWWWWW', { type: 'keys', target: 'w' }),
    button(`${prefix}spot`, 'Spotify', '🎧', { type: 'url', target: 'spotify:' }),
    button(`${prefix}shot`, 'Screenshot', '📸', { type: 'keys', target: 'cmd+shift+4' }),
  ];
}

const COLUMNS = [2, 3, 4, 5, 6, 7, 8];

// One page per column count, named after it ("2 per row" …).
function columnsDeck() {
  return [
    {
      id: 'prof00layout',
      name: 'Layouts',
      pages: COLUMNS.map((cols) => ({
        id: `page0000col${cols}`,
        name: `${cols} per row`,
        columns: cols,
        buttons: hardButtons(`b${cols}`),
      })),
    },
  ];
}

module.exports = { testDeck, columnsDeck, COLUMNS };
