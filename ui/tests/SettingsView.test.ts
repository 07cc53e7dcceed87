import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, test } from 'vitest'
import { i18n } from '../src/i18n'
import { useApp } from '../src/state/useApp'
import type { ConnectorState, Snapshot } from '../src/types'
import SettingsView from '../src/views/settings/SettingsView.vue'
import { type FakeShell, installFakeShell, removeShell, snapshot, type SnapshotFields } from './support/fakeShell'

let shell: FakeShell
let current: Snapshot
let mounted: { unmount(): void } | undefined

async function mountSettings(fields: SnapshotFields) {
  current = snapshot(fields)
  const app = useApp()
  // The shared state lives as long as the module: each test starts it over as a page would.
  Object.assign(app, { snapshot: current, demo: fields.demo ?? false, busy: 0, notification: null })
  const wrapper = mount(SettingsView, { global: { plugins: [i18n] } })
  mounted = wrapper
  return { app, wrapper }
}

beforeEach(() => {
  shell = installFakeShell()
  shell.answerWith((call) => call.resolve(call.args.action === 'snapshot' ? current : { ok: true }))
})

afterEach(() => {
  mounted?.unmount()
  removeShell()
})

const ready: Partial<ConnectorState> = {
  state: 'ready',
  buckets: [
    { id: 'aw-watcher-window_desk', hostname: 'desk', type: 'currentwindow' },
    { id: 'aw-watcher-window_', hostname: '', type: 'currentwindow' },
  ],
  selectedBucket: 'aw-watcher-window_desk',
}

test('a state the page does not know reads as not checked, not as a raw key', async () => {
  const { wrapper } = await mountSettings({ connector: { state: 'syncing' as ConnectorState['state'] } })
  expect(wrapper.find('.connection-state').text()).toBe('Inte kontrollerad')
})

test('the disclosure is headed by the first sentence of the missing-titles text', async () => {
  const { wrapper } = await mountSettings({})
  expect(wrapper.find('.permission-details summary').text()).toBe('Fönstertitlar saknas för mycket av aktiviteten')
})

describe('the start button', () => {
  test.each<[string, boolean, string, boolean, boolean]>([
    ['off, ready, no consent', false, 'ready', false, true],
    ['off, ready, consent', false, 'ready', true, false],
    ['off, stale, consent', false, 'stale', true, true],
    ['off, unchecked, consent', false, 'unchecked', true, true],
    ['on, offline: pausing is never held back', true, 'offline', false, false],
  ])('%s', async (_name, importEnabled, state, consent, disabled) => {
    const { wrapper } = await mountSettings({ settings: { importEnabled }, connector: { ...ready, state: state as ConnectorState['state'] } })
    if (consent) await wrapper.find('.consent-row input').setValue(true)
    expect(wrapper.find('.consent-row').exists()).toBe(!importEnabled)
    const button = wrapper.find('button.primary')
    expect(button.text()).toBe(importEnabled ? 'Pausa import' : 'Starta lokal import')
    expect(button.attributes('disabled') !== undefined).toBe(disabled)
  })

  test('with no bucket chosen, set_import carries enabled alone', async () => {
    const { wrapper } = await mountSettings({ connector: { state: 'ready' } })
    expect(wrapper.find('.connection-card select').exists()).toBe(false)
    await wrapper.find('.consent-row input').setValue(true)
    await wrapper.find('button.primary').trigger('click')
    await flushPromises()
    expect(shell.requests('set_import')[0].args.payload).toEqual({ enabled: true })
  })

  test('the bucket shows its host name, or its id when that is empty, and goes with the start', async () => {
    const { wrapper } = await mountSettings({ settings: { bucketId: 'aw-watcher-window_' }, connector: ready })
    const select = wrapper.find('.connection-card select')
    expect(select.findAll('option').map((o) => o.text())).toEqual(['desk', 'aw-watcher-window_'])
    // The stored bucket wins over the one the check picked.
    expect((select.element as HTMLSelectElement).value).toBe('aw-watcher-window_')
    await wrapper.find('.consent-row input').setValue(true)
    await wrapper.find('button.primary').trigger('click')
    await flushPromises()
    expect(shell.requests('set_import')[0].args.payload).toEqual({ enabled: true, bucketId: 'aw-watcher-window_' })
  })
})

test('later snapshots leave the typed form alone and fill only an empty bucket choice', async () => {
  const { app, wrapper } = await mountSettings({ settings: { excludedApps: ['Signal'], retentionDays: 7 } })
  const apps = wrapper.findAll('.boundaries-card textarea')[0]
  expect((apps.element as HTMLTextAreaElement).value).toBe('Signal')
  await apps.setValue('Signal\nBank')

  current = snapshot({ settings: { excludedApps: ['Other'], retentionDays: 30 }, connector: ready })
  await app.load(true)
  await flushPromises()
  expect((apps.element as HTMLTextAreaElement).value).toBe('Signal\nBank')
  expect((wrapper.find('.retention-field select').element as HTMLSelectElement).value).toBe('7')
  expect((wrapper.find('.connection-card select').element as HTMLSelectElement).value).toBe('aw-watcher-window_desk')

  await wrapper.find('.boundaries-card form').trigger('submit')
  await flushPromises()
  expect(shell.requests('save_settings')[0].args.payload).toEqual({
    excludedApps: ['Signal', 'Bank'],
    excludedTerms: [],
    retentionDays: 7,
  })
})

test('in demo mode the connection card only explains and the reset is offered', async () => {
  const { wrapper } = await mountSettings({ demo: true, connector: { state: 'demo' } })
  expect(wrapper.find('.connection-card .info-note').exists()).toBe(true)
  expect(wrapper.find('.connection-state').exists()).toBe(false)
  const reset = wrapper.findAll('button').find((b) => b.text() === 'Återställ exempeldata')
  await reset?.trigger('click')
  await flushPromises()
  expect(shell.requests('reset_demo')).toHaveLength(1)
  expect(shell.requests('reset_demo')[0].args).toEqual({ action: 'reset_demo', payload: {}, demo: true })
})
