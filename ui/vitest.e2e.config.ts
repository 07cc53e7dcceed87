import { defineConfig } from 'vitest/config'

// The browser tests drive the built page in Chromium; they share one bridge process per
// test file and run one file at a time.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.test.ts'],
    fileParallelism: false,
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
})
