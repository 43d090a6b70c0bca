// How `npm run format` writes the JavaScript and the style sheets (`npm run format:check` checks
// it, `make fmt` applies it): the code's own style, 100 columns and single quotes; the pages'
// objects without spaces inside their braces, the Node.js tests' with them.
'use strict';

module.exports = {
  printWidth: 100,
  singleQuote: true,
  bracketSpacing: false,
  overrides: [
    {
      files: ['tests/**/*.js', 'bench/**/*.js', '*.config.js'],
      options: { bracketSpacing: true },
    },
    // Attribute selectors and strings in CSS keep their double quotes.
    { files: '*.css', options: { singleQuote: false } },
  ],
};
