import { describe, expect, test } from 'vitest'
import { connectorStatusKey, listFromLines } from '../src/views/settings/settingsValues'

describe('connectorStatusKey', () => {
  test.each([
    ['ready', 'settings.status.ready'],
    ['missing_afk', 'settings.status.missing_afk'],
    ['stale', 'settings.status.stale'],
    ['syncing', 'settings.status.unchecked'],
    ['READY', 'settings.status.unchecked'],
    ['toString', 'settings.status.unchecked'],
    ['', 'settings.status.unchecked'],
    [null, 'settings.status.unchecked'],
    [undefined, 'settings.status.unchecked'],
  ])('%s reads %s', (state, key) => {
    expect(connectorStatusKey(state)).toBe(key)
  })
})

describe('listFromLines', () => {
  test.each([
    ['', []],
    ['\n \n\t\n', []],
    ['  Slack  \n\nSignal', ['Slack', 'Signal']],
    ['Privat projekt\r\nBank\r\n', ['Privat projekt', 'Bank']],
    ['b\na\nb', ['b', 'a', 'b']],
  ])('%j gives %j', (text, list) => {
    expect(listFromLines(text)).toEqual(list)
  })
})
