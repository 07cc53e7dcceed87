import { describe, expect, test } from 'vitest'
import { createI18n } from 'vue-i18n'
import en from '../src/i18n/en'
import sv from '../src/i18n/sv'

type Tree = { [name: string]: string | Tree }

function flatten(tree: Tree, prefix = ''): Map<string, string> {
  const texts = new Map<string, string>()
  for (const [name, value] of Object.entries(tree)) {
    const key = prefix + name
    if (typeof value === 'string') texts.set(key, value)
    else for (const [inner, text] of flatten(value, `${key}.`)) texts.set(inner, text)
  }
  return texts
}

const tables = { sv: flatten(sv), en: flatten(en) }
const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()

// Keys the views build at run time from data, beside the ones written out in the source.
const builtKeys = [
  ...['work', 'documents', 'communication', 'meeting', 'admin'].map((id) => `activity.${id}`),
  ...['pending', 'approved', 'ignored'].map((status) => `entry.${status}Label`),
  ...['all', 'pending', 'approved', 'ignored'].map((f) => `day.filter${f[0].toUpperCase()}${f.slice(1)}`),
  ...['unchecked', 'offline', 'missing_window', 'missing_afk', 'ready', 'demo', 'stale'].map(
    (state) => `settings.status.${state}`,
  ),
]

const sources = import.meta.glob(['../src/**/*.{vue,ts}', '!../src/i18n/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>

function keysNamedIn(source: string): string[] {
  const pattern = /['"`]((?:common|nav|day|entry|activity|clients|insights|settings)\.[A-Za-z_.]+)['"`]/g
  return [...source.matchAll(pattern)].map((m) => m[1])
}

describe('the two text tables', () => {
  test('hold exactly the same keys', () => {
    expect([...tables.en.keys()]).toEqual([...tables.sv.keys()])
  })

  test('have the sections and sizes the views are written against', () => {
    const sizes = (texts: Map<string, string>) => {
      const count: Record<string, number> = {}
      for (const key of texts.keys()) count[key.split('.')[0]] = (count[key.split('.')[0]] ?? 0) + 1
      return count
    }
    const expected = { common: 33, nav: 9, day: 70, entry: 39, activity: 5, clients: 26, insights: 32, settings: 46 }
    expect(sizes(tables.sv)).toEqual(expected)
    expect(sizes(tables.en)).toEqual(expected)
  })

  test('use the same placeholders in both languages, and no empty text', () => {
    for (const [key, text] of tables.sv) {
      expect(text, key).not.toBe('')
      expect(tables.en.get(key), key).not.toBe('')
      expect(placeholders(tables.en.get(key) ?? ''), key).toEqual(placeholders(text))
    }
  })

  test('hold every key that a view names or builds', () => {
    const used = new Set(builtKeys)
    for (const source of Object.values(sources)) for (const key of keysNamedIn(source)) used.add(key)
    expect(used.size).toBeGreaterThan(builtKeys.length)
    for (const key of used) {
      expect(tables.sv.has(key), `sv lacks ${key}`).toBe(true)
      expect(tables.en.has(key), `en lacks ${key}`).toBe(true)
    }
  })

  test('come out of the catalogue as written, placeholders filled by name', () => {
    const i18n = createI18n({ legacy: false, locale: 'sv', fallbackLocale: 'en', messages: { sv, en } })
    const values = { count: 7, duration: '1 h', time: '09:15', value: 3, days: 14, day: '2024-05-06' }
    for (const locale of ['sv', 'en'] as const) {
      i18n.global.locale.value = locale
      for (const [key, text] of tables[locale]) {
        const filled = text.replace(/\{(\w+)\}/g, (_, name: keyof typeof values) => String(values[name]))
        expect(i18n.global.t(key, values), key).toBe(filled)
      }
    }
  })

  test('fixed texts that carry the product’s voice', () => {
    expect(tables.sv.get('nav.version')).toBe('Orvik 0.1.0')
    expect(tables.en.get('nav.version')).toBe('Orvik 0.1.0')
    const i18n = createI18n({ legacy: false, locale: 'sv', messages: { sv, en } })
    expect(i18n.global.t('day.blocks', { count: '' }).trim()).toBe('block')
    i18n.global.locale.value = 'en'
    expect(i18n.global.t('day.blocks', { count: '' }).trim()).toBe('blocks')
  })
})
