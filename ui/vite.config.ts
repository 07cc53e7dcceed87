/// <reference types="vitest/config" />
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import VueI18nPlugin from '@intlify/unplugin-vue-i18n/vite'

const tables = fileURLToPath(new URL('./src/i18n/{sv,en}.ts', import.meta.url))

export default defineConfig(({ mode }) => ({
  plugins: [
    vue(),
    // The page runs under a policy without 'unsafe-eval': the text tables are compiled at
    // build time and only the runtime of the catalogue, which never evaluates code, ships.
    // Unit tests read the tables as plain texts, so they leave the plugin out.
    ...(mode === 'test'
      ? []
      : [VueI18nPlugin({ include: [tables], runtimeOnly: true, compositionOnly: true, dropMessageCompiler: true })]),
  ],
  define:
    mode === 'test'
      ? {
          __VUE_I18N_FULL_INSTALL__: true,
          __VUE_I18N_LEGACY_API__: false,
          __INTLIFY_PROD_DEVTOOLS__: false,
          __INTLIFY_JIT_COMPILATION__: true,
          __INTLIFY_DROP_MESSAGE_COMPILER__: false,
        }
      : {},
  // The shell's development build loads the page from here.
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    // One script and one style sheet, and no preload helper that would fetch on its own.
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts'],
    restoreMocks: true,
    // Far from Stockholm, so a helper that leans on the machine's zone gives itself away.
    env: { TZ: 'Pacific/Honolulu' },
  },
}))
