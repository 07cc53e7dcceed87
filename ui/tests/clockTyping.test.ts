import { describe, expect, test } from 'vitest'
import { changedPart, type Typing, typeDigit } from '../src/model/clockTyping'

// Digits typed one by one into a field that holds 12:30, from its hour, as a time is written.
function typeAll(digits: string, at: Typing = { part: 'hour', typed: '' }, value = '12:30') {
  for (const d of digits) {
    const step = typeDigit(value, at, Number(d))
    value = step.value
    at = step.next
  }
  return { value, at }
}

describe('typeDigit', () => {
  test.each([
    ['1345', '13:45'],
    ['0905', '09:05'],
    ['9', '09:30'],
    ['95', '09:05'],
    ['1', '01:30'],
    ['2', '02:30'],
    ['27', '23:30'],
    ['2359', '23:59'],
    ['1379', '13:09'],
    ['13456', '13:06'],
    ['0', '00:30'],
    ['000', '00:00'],
  ])('%s gives %s', (digits, value) => {
    expect(typeAll(digits).value).toBe(value)
  })

  test('the hour gives way to the minutes after two digits, or one from 3 on', () => {
    expect(typeAll('1').at).toEqual({ part: 'hour', typed: '1' })
    expect(typeAll('13').at).toEqual({ part: 'minute', typed: '' })
    expect(typeAll('4').at).toEqual({ part: 'minute', typed: '' })
    expect(typeAll('45', { part: 'minute', typed: '' }).value).toBe('12:45')
    expect(typeAll('7', { part: 'minute', typed: '' }).at).toEqual({ part: 'minute', typed: '' })
  })
})

describe('changedPart', () => {
  test.each([
    ['12:30', '01:30', 'hour'],
    ['12:30', '12:05', 'minute'],
    ['12:30', '12:30', null],
    ['12:30', '01:05', null],
  ])('%s to %s: %s', (before, after, part) => {
    expect(changedPart(before, after)).toBe(part)
  })
})
