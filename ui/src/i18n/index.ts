import { computed } from 'vue'
import { createI18n, useI18n } from 'vue-i18n'
import en from './en'
import sv from './sv'

export type Locale = 'sv' | 'en'

/** The shape both tables share; the English table is the reference. */
export type MessageSchema = typeof en

// Each table must hold exactly the other's keys: a key missing from either fails the build.
const svHoldsEnglishKeys: MessageSchema = sv
const englishHoldsSvKeys: typeof sv = en

type Leaves<T, Prefix extends string = ''> = {
  [K in keyof T & string]: T[K] extends string ? `${Prefix}${K}` : Leaves<T[K], `${Prefix}${K}.`>
}[keyof T & string]

/** Every key of the tables, such as "day.sync" or "settings.status.offline". */
export type MessageKey = Leaves<MessageSchema>

/** A lookup that only takes keys the tables hold, so a misspelt key fails the type check. */
export type Translate = (key: MessageKey, named?: Record<string, unknown>) => string

// Swedish until the first snapshot names the user's language; a key or a language that a
// table lacks falls back to English.
export const i18n = createI18n<[MessageSchema], Locale, false>({
  legacy: false,
  locale: 'sv',
  fallbackLocale: 'en',
  messages: { sv: svHoldsEnglishKeys, en: englishHoldsSvKeys },
})

/** The typed lookup and the current language, for components. */
export function useTexts() {
  const { t, locale } = useI18n()
  return { t: t as unknown as Translate, locale: computed(() => locale.value as string) }
}

/** The typed lookup outside components (the shared state's own texts). */
export const translate: Translate = (key, named) => i18n.global.t(key, named ?? {})

/** The interface language as the catalogue holds it (the settings' locale, or "sv" at start). */
export function currentLocale(): string {
  return i18n.global.locale.value
}

export function setLocale(locale: string): void {
  // A locale without a table is kept as is; its lookups fall back to English.
  ;(i18n.global.locale as { value: string }).value = locale
  // Every poll names the language again; an unchanged one touches nothing on the page.
  if (document.documentElement.lang !== locale) document.documentElement.lang = locale
}
