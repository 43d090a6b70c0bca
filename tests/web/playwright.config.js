// The browser tests: each test starts its own copy of the program and its own browser, so they
// run one at a time (the machine has two cores, and CTest runs other suites beside them).
'use strict';

const path = require('node:path');
const { defineConfig } = require('@playwright/test');

module.exports = defineConfig({
  testDir: __dirname,
  testMatch: '*.test.js',
  workers: 1,
  fullyParallel: false,
  timeout: 120_000,
  expect: { timeout: 10_000 },
  retries: 0,
  reporter: [['line']],
  outputDir: process.env.EMBERSLATE_WEB_OUT || path.join(__dirname, '.out'),
  use: { trace: 'off', screenshot: 'only-on-failure' },
});
