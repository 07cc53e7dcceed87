import { describe, expect, test } from 'vitest'
import { activeCount, avatarFill, avatarText, clientsOf, secondsByClient } from '../src/views/clients/clientCards'
import { formFor, nameFits, PALETTE, savePayload, splitPhrases } from '../src/views/clients/clientForm'
import { client, entry } from './support/fakeShell'

const clients = [
  client({ id: 'a', name: 'Studio North' }),
  client({ id: 'b', name: 'Oldco', archived: true }),
  client({ id: 'c', name: 'Bakery' }),
  client({ id: 'd', name: 'Legacy', archived: true }),
]

describe('the lists of the Clients page', () => {
  test.each([
    ['active', ['a', 'c']],
    ['archived', ['b', 'd']],
  ] as const)('the %s list keeps the snapshot order', (list, ids) => {
    expect(clientsOf(clients, list).map((c) => c.id)).toEqual(ids)
  })

  test.each([
    ['mixed', clients, 2],
    ['all archived', clients.filter((c) => c.archived), 0],
    ['none', [], 0],
  ])('the active count, %s', (_, list, count) => {
    expect(activeCount(list)).toBe(count)
  })
})

describe('a client’s recorded time', () => {
  const at = (from: string, to: string) => ({ start: `2024-05-06T${from}:00Z`, end: `2024-05-06T${to}:00Z` })
  test.each([
    ['no entries', [], {}],
    [
      'pending and approved time add up',
      [entry({ id: '1', clientId: 'a', ...at('08:00', '08:30') }), entry({ id: '2', clientId: 'a', status: 'approved', ...at('09:00', '09:15') })],
      { a: 2700 },
    ],
    [
      'excluded time does not count',
      [entry({ id: '1', clientId: 'a', status: 'ignored', ...at('08:00', '10:00') }), entry({ id: '2', clientId: 'a', ...at('10:00', '10:01') })],
      { a: 60 },
    ],
    [
      'time without a client belongs to no card',
      [entry({ id: '1', clientId: null }), entry({ id: '2', clientId: '' }), entry({ id: '3', clientId: 'c', ...at('08:00', '08:00') })],
      { c: 0 },
    ],
    ['an entry that ends before it starts counts as nothing', [entry({ clientId: 'a', ...at('09:00', '08:00') })], { a: 0 }],
    ['fractions of a second are kept', [entry({ clientId: 'a', start: '2024-05-06T08:00:00Z', end: '2024-05-06T08:00:00.5Z' })], { a: 0.5 }],
  ])('%s', (_, entries, expected) => {
    expect(Object.fromEntries(secondsByClient(entries))).toEqual(expected)
  })
})

describe('the avatar', () => {
  test.each([
    ['Studio North', 'ST'],
    ['åkerö', 'ÅK'],
    ['X', 'X'],
    ['😀ab', '😀A'],
  ])('%s reads %s', (name, letters) => {
    expect(avatarText(name)).toBe(letters)
  })

  test('is filled with the client colour at alpha 45', () => {
    expect(avatarFill('#b7b0d5')).toBe('#b7b0d545')
  })
})

describe('the client editor’s form', () => {
  test.each([
    ['two phrases around an empty piece', ' studio north ,, studionorth.se ', ['studio north', 'studionorth.se']],
    ['no text', '', []],
    ['only commas and blanks', ' , ,\t,', []],
    ['order and duplicates kept', 'b, a, b', ['b', 'a', 'b']],
    ['a piece too short for the store is still sent', 'ab', ['ab']],
    ['no comma', 'Studio North AB', ['Studio North AB']],
  ])('phrases: %s', (_, text, phrases) => {
    expect(splitPhrases(text)).toEqual(phrases)
  })

  test.each([
    ['empty', '', false],
    ['one letter', 'A', false],
    ['one letter between blanks', '  A  ', false],
    ['only blanks', '     ', false],
    ['one character of two code units', '😀', false],
    ['two letters', 'Ab', true],
    ['two letters between blanks', ' Ab ', true],
    ['100 characters', 'n'.repeat(100), true],
    ['100 characters outside the BMP', '😀'.repeat(100), true],
    ['101 characters', 'n'.repeat(101), false],
  ])('name: %s', (_, name, fits) => {
    expect(nameFits(name)).toBe(fits)
  })

  test('a new client starts empty on the first swatch and is sent without an id', () => {
    const form = formFor()
    expect(form).toEqual({ name: '', phrases: '', color: '#b7b0d5' })
    expect(PALETTE[0]).toBe(form.color)
    expect(savePayload({ ...form, name: ' Studio North ', phrases: 'north, , studio' })).toEqual({
      name: ' Studio North ',
      aliases: ['north', 'studio'],
      color: '#b7b0d5',
    })
  })

  test('an edited client starts from its record, an off-palette colour included, and keeps its id', () => {
    const edited = client({ id: 'c1', name: 'Bakery', aliases: ['bread', 'Bakery AB'], color: '#123ABC' })
    const form = formFor(edited)
    expect(form).toEqual({ name: 'Bakery', phrases: 'bread, Bakery AB', color: '#123ABC' })
    expect(PALETTE).not.toContain(form.color)
    expect(savePayload(form, edited)).toEqual({ id: 'c1', name: 'Bakery', aliases: ['bread', 'Bakery AB'], color: '#123ABC' })
  })
})
