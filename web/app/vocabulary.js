// The program's vocabulary as the pages use it: action types, media keys, system actions, shells,
// themes and import sources. Written at build time from the program's own tables; change those,
// not this file.

// Every action type, in the order the editor offers them (types the editor does not offer at the
// top level have label and emoji null). fields: the action members the type uses besides `type`
// and `confirm`. default: what a new button of this type starts with. confirm: the type always asks
// before running. background: it runs in the background (the answer comes back at once). phones:
// phones may add it without the setting that allows programs and commands. step: null when the
// macro editor does not offer it as a step, else its label there, its place in the step list and
// what a new step of this type starts with.
export const ACTION_TYPES = [
  {name: 'url', label: 'Website', emoji: '🌐', fields: ['target'], default: {type: 'url', target: ''}, confirm: false, background: false, phones: true, step: {label: 'Open URL', order: 5, default: {type: 'url', target: 'https://'}}},
  {name: 'media', label: 'Media key', emoji: '⏯️', fields: ['target'], default: {type: 'media', target: 'playpause'}, confirm: false, background: false, phones: true, step: {label: 'Media key', order: 3, default: {type: 'media', target: 'playpause'}}},
  {name: 'volume', label: 'Set volume', emoji: '🔊', fields: ['value'], default: {type: 'volume', value: 30}, confirm: false, background: false, phones: true, step: {label: 'Set volume', order: 4, default: {type: 'volume', target: '', value: 30}}},
  {name: 'keys', label: 'Key / hotkey', emoji: '⌨️', fields: ['target'], default: {type: 'keys', target: 'enter'}, confirm: false, background: false, phones: true, step: {label: 'Press keys', order: 0, default: {type: 'keys', target: 'enter'}}},
  {name: 'text', label: 'Type text', emoji: '📝', fields: ['target'], default: {type: 'text', target: ''}, confirm: false, background: false, phones: true, step: {label: 'Type text', order: 1, default: {type: 'text', target: ''}}},
  {name: 'system', label: 'PC power', emoji: '🔒', fields: ['target'], default: {type: 'system', target: 'lock'}, confirm: false, background: false, phones: true, step: {label: 'Lock PC', order: 7, default: {type: 'system', target: 'lock'}}},
  {name: 'macro', label: 'Macro', emoji: '🧩', fields: ['steps'], default: {type: 'macro', steps: [{type: 'keys', target: 'win+r'}, {type: 'delay', value: 400}, {type: 'text', target: 'notepad'}, {type: 'keys', target: 'enter'}]}, confirm: false, background: true, phones: true, step: null},
  {name: 'page', label: 'Go to page', emoji: '📄', fields: ['target'], default: {type: 'page', target: ''}, confirm: false, background: false, phones: true, step: null},
  {name: 'launch', label: 'Program', emoji: '🖥️', fields: ['target', 'args', 'dir'], default: {type: 'launch', target: ''}, confirm: false, background: false, phones: false, step: null},
  {name: 'open', label: 'File / folder', emoji: '📁', fields: ['target'], default: {type: 'open', target: ''}, confirm: false, background: false, phones: false, step: null},
  {name: 'command', label: 'Command', emoji: '⚙️', fields: ['target', 'dir', 'shell', 'hidden'], default: {type: 'command', target: '', shell: 'cmd', hidden: true}, confirm: false, background: false, phones: false, step: null},
  {name: 'launchbox', label: null, emoji: null, fields: ['target'], default: {type: 'launchbox', target: ''}, confirm: false, background: true, phones: true, step: null},
  {name: 'delay', label: null, emoji: null, fields: ['value'], default: {type: 'delay', value: 500}, confirm: false, background: false, phones: true, step: {label: 'Wait (ms)', order: 2, default: {type: 'delay', target: '', value: 500}}},
  {name: 'none', label: null, emoji: null, fields: [], default: {type: 'none'}, confirm: false, background: false, phones: true, step: null},
];

// The media keys: name on the wire, the editor's label and emoji, and the program's description.
export const MEDIA_KEYS = [
  {name: 'playpause', label: 'Play/Pause', emoji: '⏯️', description: 'Play/Pause'},
  {name: 'prev', label: 'Previous', emoji: '⏮️', description: 'Previous track'},
  {name: 'next', label: 'Next', emoji: '⏭️', description: 'Next track'},
  {name: 'stop', label: 'Stop', emoji: '⏹️', description: 'Stop'},
  {name: 'voldown', label: 'Vol −', emoji: '🔉', description: 'Volume down'},
  {name: 'volup', label: 'Vol +', emoji: '🔊', description: 'Volume up'},
  {name: 'mute', label: 'Mute', emoji: '🔇', description: 'Mute'},
];

// The system actions in the editor's order; confirm: always asks before running.
export const SYSTEM_ACTIONS = [
  {name: 'lock', label: 'Lock', emoji: '🔒', confirm: false},
  {name: 'sleep', label: 'Sleep', emoji: '💤', confirm: true},
  {name: 'monitoroff', label: 'Screen off', emoji: '🌙', confirm: false},
  {name: 'signout', label: 'Sign out', emoji: '🚪', confirm: true},
  {name: 'restart', label: 'Restart', emoji: '🔄', confirm: true},
  {name: 'shutdown', label: 'Shut down', emoji: '⏻', confirm: true},
];

// The shells a command may name, in the editor's order (an empty shell is the default one).
export const SHELLS = [
  {name: 'cmd', label: 'zsh (Terminal)'},
  {name: 'bash', label: 'bash'},
  {name: 'applescript', label: 'AppleScript'},
  {name: 'powershell', label: 'PowerShell (pwsh)'},
];

// The themes; their colours live in the style sheet (html[data-theme="…"]), read from CSS.
export const THEMES = [
  {name: 'midnight', emoji: '🌌'},
  {name: 'oled', emoji: '⬛'},
  {name: 'arcade', emoji: '🕹️'},
  {name: 'ocean', emoji: '🌊'},
  {name: 'sunset', emoji: '🌅'},
  {name: 'light', emoji: '☀️'},
];

// The library's import sources on this platform, in the settings page's order.
export const SOURCES = [
  {name: 'startmenu', emoji: '🍎', label: 'Mac apps', description: 'Everything in Applications (and your own Applications folder), with icons'},
  {name: 'steam', emoji: '🎮', label: 'Steam', description: 'Installed Steam games (all library folders) with box art'},
  {name: 'epic', emoji: '🛒', label: 'Epic Games', description: 'Installed Epic Games Store titles'},
  {name: 'openemu', emoji: '🕹️', label: 'OpenEmu', description: 'Your OpenEmu game library by system — each game opens straight in OpenEmu'},
];
