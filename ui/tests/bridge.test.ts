import { afterEach, describe, expect, test } from 'vitest'
import { saveExport, sendRequest } from '../src/bridge'
import { installFakeShell, removeShell } from './support/fakeShell'

const desktopRequired = {
  messageSv: 'Öppna Morvale-appen för att fortsätta.',
  messageEn: 'Open the Morvale app to continue.',
  errorCode: 'desktop_required',
}

afterEach(removeShell)

describe('outside the desktop shell', () => {
  test.each([
    ['no page interface', undefined],
    ['an interface without invoke', {}],
    ['an invoke that is no function', { invoke: 'yes' }],
  ])('%s: both commands throw desktop_required', async (_, pageInterface) => {
    ;(window as { __MORVALE__?: unknown }).__MORVALE__ = pageInterface
    await expect(sendRequest('snapshot')).rejects.toEqual(desktopRequired)
    await expect(saveExport('csv', '2024-05-06', '2024-05-06', false)).rejects.toEqual(desktopRequired)
  })
})

describe('inside the shell', () => {
  test('sendRequest passes action, payload and demo, and returns the reply', async () => {
    const shell = installFakeShell()
    shell.answerWith((call) => call.resolve({ ok: true }))
    await expect(sendRequest('sync')).resolves.toEqual({ ok: true })
    await expect(sendRequest('snapshot', { day: '2024-05-06' }, true)).resolves.toEqual({ ok: true })
    expect(shell.calls.map((c) => [c.command, c.args])).toEqual([
      ['request', { action: 'sync', payload: {}, demo: false }],
      ['request', { action: 'snapshot', payload: { day: '2024-05-06' }, demo: true }],
    ])
  })

  test('a rejection reaches the caller unchanged', async () => {
    const shell = installFakeShell()
    shell.answerWith((call) => call.reject('{"error_code":"storage"}'))
    await expect(sendRequest('sync')).rejects.toBe('{"error_code":"storage"}')
    await expect(saveExport('backup', 'a', 'b', false)).rejects.toBe('{"error_code":"storage"}')
  })

  test.each([
    [{ saved: true }, true],
    [{ cancelled: true }, false],
    [{ saved: 'yes' }, false],
    [null, false],
  ])('save_export answering %j is %s', async (reply, saved) => {
    const shell = installFakeShell()
    shell.answerWith((call) => call.resolve(reply))
    await expect(saveExport('report', '2024-05-01', '2024-05-07', true)).resolves.toBe(saved)
    expect(shell.calls[0].command).toBe('save_export')
    expect(shell.calls[0].args).toEqual({ kind: 'report', from: '2024-05-01', to: '2024-05-07', demo: true })
  })
})
