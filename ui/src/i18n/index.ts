import { createI18n } from 'vue-i18n'
import en from './en'
import sv from './sv'

export type Locale = 'sv' | 'en'

// Swedish until the first snapshot names the user's language; a key or a language that a
// table lacks falls back to English.
export const i18n = createI18n({
  legacy: false,
  locale: 'sv',
  fallbackLocale: 'en',
  messages: { sv, en },
})

/** The interface language as the catalogue holds it (the settings' locale, or "sv" at start). */
export function currentLocale(): string {
  return i18n.global.locale.value
}

export function setLocale(locale: string): void {
  // A locale without a table is kept as is; its lookups fall back to English.
  ;(i18n.global.locale as { value: string }).value = locale
  document.documentElement.lang = locale
}
