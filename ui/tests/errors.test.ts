import { expect, test } from 'vitest'
import { errorText } from '../src/errors'

const shellError = { error_code: 'storage', message_en: 'Could not save.', message_sv: 'Kunde inte spara.' }

test.each([
  ['the shell error object as JSON text', JSON.stringify(shellError), 'Kunde inte spara.', 'Could not save.'],
  ['the shell error object itself', shellError, 'Kunde inte spara.', 'Could not save.'],
  ['a plain refusal of the shell', 'missing argument: action', 'Något gick fel. Försök igen.', 'Something went wrong. Try again.'],
  [
    'the page’s own desktop_required object',
    { messageSv: 'Öppna Morvale-appen för att fortsätta.', messageEn: 'Open the Morvale app to continue.', errorCode: 'desktop_required' },
    'Öppna Morvale-appen för att fortsätta.',
    'Open the Morvale app to continue.',
  ],
  ['null snake-case fields, camel-case texts', { message_sv: null, messageSv: 'Hej', message_en: null, messageEn: 'Hi' }, 'Hej', 'Hi'],
  ['a message that is a number', { message_sv: 42, message_en: 42 }, 'Något gick fel. Försök igen.', 'Something went wrong. Try again.'],
  ['JSON text of a number', '42', 'Något gick fel. Försök igen.', 'Something went wrong. Try again.'],
  ['an exception of the page', new TypeError('x is undefined'), 'Något gick fel. Försök igen.', 'Something went wrong. Try again.'],
  ['nothing at all', undefined, 'Något gick fel. Försök igen.', 'Something went wrong. Try again.'],
  ['null', null, 'Något gick fel. Försök igen.', 'Something went wrong. Try again.'],
])('%s', (_, error, sv, en) => {
  expect(errorText(error, 'sv')).toBe(sv)
  expect(errorText(error, 'en')).toBe(en)
  // Any language other than Swedish reads the English text.
  expect(errorText(error, 'de')).toBe(en)
})

test('a snake-case message wins over a camel-case one', () => {
  expect(errorText({ message_en: 'snake', messageEn: 'camel' }, 'en')).toBe('snake')
})
