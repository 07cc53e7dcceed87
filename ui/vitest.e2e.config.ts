import { defineConfig } from 'vitest/config'

// The browser tests drive the built page in Chromium; they share one bridge process per
// test file and run one file at a time. A poll waits for what the page shows after a round
// trip through the bridge, which on a busy machine takes well past a second; its bound, like
// the tests' own, only ends a hang.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.test.ts'],
    fileParallelism: false,
    testTimeout: 30_000,
    hookTimeout: 30_000,
    expect: { poll: { timeout: 10_000 } },
  },
})
