// The linter of EmberSlate's JavaScript: the web pages as they are served (the application's ES
// modules under web/app/, the landing page's script and the service worker) and the browser tests
// and benchmark (Node.js).
'use strict';

const js = require('@eslint/js');
const globals = require('globals');

// What each module of web/app/ may import. Imports run one way (core ← deck ← phone; core ← deck
// ← editor ← admin), so a phone's page never loads the settings page, and loads the editor only
// by the dynamic import that starts edit mode.
const IMPORTS = {
  'vocabulary.js': [],
  'core.js': [],
  'sheets.js': ['core.js'],
  'deck.js': ['core.js', 'sheets.js', 'vocabulary.js'],
  'command.js': ['core.js', 'sheets.js', 'deck.js'],
  'pairing.js': ['core.js', 'sheets.js', 'deck.js'],
  'menu.js': ['core.js', 'sheets.js', 'command.js', 'pairing.js'],
  'phone.js': ['core.js', 'sheets.js', 'deck.js', 'command.js', 'pairing.js', 'menu.js'],
  'layout.js': ['core.js', 'sheets.js', 'deck.js'],
  'button-editor.js': ['core.js', 'sheets.js', 'deck.js', 'layout.js', 'vocabulary.js'],
  'editor.js': ['core.js', 'sheets.js', 'deck.js', 'layout.js', 'button-editor.js'],
  'admin.js': [
    'core.js',
    'sheets.js',
    'deck.js',
    'command.js',
    'layout.js',
    'editor.js',
    'vocabulary.js',
  ],
};

module.exports = [
  { ignores: ['node_modules/', 'build*/', 'tests/web/.out/'] },
  js.configs.recommended,
  {
    files: ['web/**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: { ...globals.browser },
    },
    rules: {
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
      eqeqeq: ['error', 'always', { null: 'ignore' }],
      'no-implicit-globals': 'error',
      'no-var': 'error',
      'prefer-const': 'error',
    },
  },
  {
    files: ['web/app/**/*.js'],
    languageOptions: { sourceType: 'module' },
  },
  ...Object.entries(IMPORTS).map(([module, allowed]) => ({
    files: [`web/app/${module}`],
    rules: {
      'no-restricted-imports': [
        'error',
        ...Object.keys(IMPORTS)
          .filter((other) => !allowed.includes(other))
          .map((other) => ({
            name: `./${other}`,
            message: `${module} may import only ${allowed.join(', ') || 'nothing'}.`,
          })),
      ],
    },
  })),
  {
    files: ['web/sw.js'],
    languageOptions: { globals: { ...globals.serviceworker } },
  },
  {
    files: ['tests/web/**/*.js', 'bench/web/**/*.js', '*.config.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'commonjs',
      globals: { ...globals.node, ...globals.browser },
    },
    rules: { 'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }] },
  },
];
