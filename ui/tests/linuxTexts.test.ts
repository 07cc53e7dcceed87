import { expect, test } from 'vitest'
import en from '../src/i18n/en'
import sv from '../src/i18n/sv'

// The program runs on Linux: no text may send the user to a Mac's settings or menu bar.
function texts(table: object): string[] {
  return Object.values(table).flatMap((value) => (typeof value === 'string' ? [value] : texts(value)))
}

test.each([
  ['sv', sv],
  ['en', en],
])('no %s text speaks of macOS', (_name, table) => {
  const macOnly = /\bMac\b|macOS|menyraden|menu bar|Systeminställningar|System Settings/
  expect(texts(table).filter((text) => macOnly.test(text))).toEqual([])
})

// A desktop without a tray has no icon to quit from, so the hint names the key in the same sentence.
test.each([
  ['sv', sv.settings.keepOpen, /menyn på dess ikon i systemfältet[^.]* Ctrl\+Q/],
  ['en', en.settings.keepOpen, /menu of its tray icon[^.]* Ctrl\+Q/],
])('the %s quit hint names both the tray’s menu and Ctrl+Q', (_name, text, both) => {
  expect(text).toMatch(both)
})
