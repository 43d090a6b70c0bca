// The linter of EmberSlate's JavaScript: the web pages (browser scripts, no modules) and the
// browser tests (Node.js). The parts under web/app/ are checked as the browser gets them: the
// build assembles them into one app.js beside the embedded file table (src/server/app.js in the
// build folder), which the `web.lint` test hands over explicitly.
'use strict';

const js = require('@eslint/js');
const globals = require('globals');

module.exports = [
  { ignores: ['node_modules/', 'build*/', 'tests/web/.out/', 'web/app/'] },
  js.configs.recommended,
  {
    files: ['web/**/*.js', '**/src/server/app.js'],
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
    files: ['web/sw.js'],
    languageOptions: { globals: { ...globals.serviceworker } },
  },
  {
    files: ['tests/web/**/*.js', 'bench/web/**/*.js', 'eslint.config.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'commonjs',
      globals: { ...globals.node, ...globals.browser },
    },
    rules: { 'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }] },
  },
];
