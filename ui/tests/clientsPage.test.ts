import { type DOMWrapper, flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest'
import { nextTick } from 'vue'
import type { Client, Entry } from '../src/types'
import { type Call, client, entry, installFakeShell, removeShell, snapshot, type FakeShell } from './support/fakeShell'

// The Clients page and the client editor inside the whole interface, against a shell that
// keeps the clients the page saves, as the store does.

type AppState = ReturnType<typeof import('../src/state/useApp').useApp>

const duplicate = JSON.stringify({
  error_code: 'duplicate_client',
  message_en: 'A client or project with that name already exists.',
  message_sv: 'Det finns redan en kund eller ett projekt med det namnet.',
})

let shell: FakeShell
let stored: Client[]
let entries: Entry[]
let refuse: ((call: Call) => unknown) | undefined

function answer(call: Call) {
  const { action, payload } = call.args as { action: string; payload: Record<string, unknown> }
  const refusal = refuse?.(call)
  if (refusal !== undefined) return call.reject(refusal)
  if (action === 'save_client') {
    const saved = { id: (payload.id as string) ?? `new-${stored.length}`, ...payload, archived: false } as Client
    stored = stored.some((c) => c.id === saved.id) ? stored.map((c) => (c.id === saved.id ? saved : c)) : [...stored, saved]
    return call.resolve(saved)
  }
  if (action === 'archive_client') {
    stored = stored.map((c) => (c.id === payload.id ? { ...c, archived: payload.archived as boolean } : c))
    return call.resolve({ ok: true })
  }
  call.resolve(snapshot({ clients: stored, entries }))
}

// Unmounted after each test: a page left mounted keeps its snapshot poll running into later
// tests, and past the end of the file on a slow machine.
let mounted: VueWrapper | undefined

async function openClientsPage(): Promise<{ app: AppState; wrapper: VueWrapper }> {
  vi.resetModules()
  const { useApp } = await import('../src/state/useApp')
  const { i18n } = await import('../src/i18n')
  const App = (await import('../src/App.vue')).default
  const app = useApp()
  app.view = 'clients'
  const wrapper = mount(App, { global: { plugins: [i18n] }, attachTo: document.body })
  mounted = wrapper
  await flushPromises()
  return { app, wrapper }
}

const cards = (wrapper: VueWrapper) => wrapper.findAll('.client-card:not(.client-add)')
const dialog = (wrapper: VueWrapper) => wrapper.find('dialog')
const field = (wrapper: VueWrapper, name: string) => dialog(wrapper).find<HTMLInputElement>(`[name="${name}"]`)
const sent = (action: string) => shell.requests(action).map((c) => c.args.payload)
const button = (wrapper: VueWrapper | DOMWrapper<Element>, label: string) => wrapper.find(`button[aria-label="${label}"]`)

// The first import of the interface compiles every page, which on a loaded machine can alone
// outlast a test's time limit; it happens once, before the tests.
beforeAll(async () => {
  await import('../src/App.vue')
}, 60_000)

beforeEach(() => {
  vi.spyOn(window, 'scrollTo').mockImplementation(() => {})
  localStorage.clear()
  document.body.innerHTML = ''
  stored = [
    client({ id: 'north', name: 'Studio North', color: '#b2c3ae', aliases: ['studio north', 'studionorth.se'] }),
    client({ id: 'old', name: 'Oldco', color: '#d8b49c', archived: true }),
    client({ id: 'bake', name: 'Bakery', color: '#123abc' }),
  ]
  entries = [
    entry({ id: '1', clientId: 'north', start: '2024-05-06T08:00:00Z', end: '2024-05-06T09:30:00Z' }),
    entry({ id: '2', clientId: 'north', status: 'ignored', start: '2024-05-06T10:00:00Z', end: '2024-05-06T12:00:00Z' }),
    entry({ id: '3', clientId: 'old', status: 'approved', start: '2024-05-06T13:00:00Z', end: '2024-05-06T13:20:00Z' }),
  ]
  refuse = undefined
  shell = installFakeShell()
  shell.answerWith(answer)
})

afterEach(() => {
  mounted?.unmount()
  mounted = undefined
  removeShell()
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

describe('ClientsView', () => {
  test('the active list: count, cards in order, avatars, phrases and the day’s time', async () => {
    const { wrapper } = await openClientsPage()
    const [activeButton, archivedButton] = wrapper.findAll('.segmented button')
    expect(activeButton.text()).toBe('Aktiva 2')
    expect(activeButton.classes()).toContain('selected')
    expect(archivedButton.text()).toBe('Arkiverade')

    const shown = cards(wrapper)
    expect(shown.map((c) => c.find('h3').text())).toEqual(['Studio North', 'Bakery'])
    const avatar = shown[0].find('.client-avatar')
    expect(avatar.text()).toBe('ST')
    expect(avatar.attributes('style')).toContain('background: #b2c3ae45')
    expect(shown[0].findAll('.alias-tags span').map((t) => t.text())).toEqual(['studio north', 'studionorth.se'])
    expect(shown[1].find('.alias-tags').text()).toBe('Matchar det fullständiga namnet')
    // The excluded two hours do not count; a client without time shows zero minutes.
    expect(shown.map((c) => c.find('footer strong').text())).toEqual(['1 h 30 min', '0 min'])
    expect(shown[0].find('footer').text()).toContain('registrerat idag')
    expect(button(shown[0], 'Arkivera Studio North').exists()).toBe(true)
    expect(wrapper.find('.client-add').text()).toContain('Lägg till kund eller projekt')
    expect(wrapper.find('.empty-card').exists()).toBe(false)
  })

  test('the archived list keeps the active count and offers restore, with no add card', async () => {
    const { wrapper } = await openClientsPage()
    await wrapper.findAll('.segmented button')[1].trigger('click')
    expect(wrapper.findAll('.segmented button').map((b) => b.classes('selected'))).toEqual([false, true])
    expect(wrapper.find('.segmented button').text()).toBe('Aktiva 2')
    expect(cards(wrapper).map((c) => c.find('h3').text())).toEqual(['Oldco'])
    expect(cards(wrapper)[0].find('footer strong').text()).toBe('20 min')
    expect(button(wrapper, 'Återaktivera Oldco').exists()).toBe(true)
    expect(button(wrapper, 'Arkivera Oldco').exists()).toBe(false)
    expect(wrapper.find('.client-add').exists()).toBe(false)
  })

  test.each([
    ['archived', [client({ id: 'a' })], ['Inga arkiverade kunder eller projekt.'], false],
    ['active', [client({ id: 'a', archived: true })], ['Vem arbetar du med?', 'Lägg till dina första'], true],
  ] as const)('an empty %s list shows only its empty card', async (list, clients, texts, addButton) => {
    stored = [...clients]
    const { app, wrapper } = await openClientsPage()
    if (list === 'archived') await wrapper.findAll('.segmented button')[1].trigger('click')
    expect(cards(wrapper)).toHaveLength(0)
    expect(wrapper.find('.client-grid').exists()).toBe(false)
    const empty = wrapper.find('.empty-card')
    for (const text of texts) expect(empty.text()).toContain(text)
    expect(empty.find('button').exists()).toBe(addButton)
    if (addButton) {
      await empty.find('button').trigger('click')
      expect(app.clientEditor).toBe('new')
    }
  })

  test.each([
    ['archives', 0, 'Arkivera Studio North', { id: 'north', archived: true }, 'Arkiverad. Befintliga godkända tider finns kvar.', 'Studio North'],
    ['restores', 1, 'Återaktivera Oldco', { id: 'old', archived: false }, 'Återaktiverad', 'Oldco'],
  ])('a card %s its client and the card moves to the other list', async (_, listIndex, label, payload, toast, name) => {
    const { app, wrapper } = await openClientsPage()
    await wrapper.findAll('.segmented button')[listIndex].trigger('click')
    await button(wrapper, label).trigger('click')
    expect(button(wrapper, label).attributes('disabled')).toBeDefined()
    await flushPromises()
    expect(sent('archive_client')).toEqual([payload])
    expect(app.notification).toEqual({ text: toast, error: false })
    expect(cards(wrapper).map((c) => c.find('h3').text())).not.toContain(name)
    await wrapper.findAll('.segmented button')[1 - listIndex].trigger('click')
    expect(cards(wrapper).map((c) => c.find('h3').text())).toContain(name)
  })

  test('a refused restore shows the store’s message as an error toast and keeps the card', async () => {
    refuse = (call) => (call.args.action === 'archive_client' ? duplicate : undefined)
    const { app, wrapper } = await openClientsPage()
    await wrapper.findAll('.segmented button')[1].trigger('click')
    await button(wrapper, 'Återaktivera Oldco').trigger('click')
    await flushPromises()
    expect(app.notification).toEqual({ text: 'Det finns redan en kund eller ett projekt med det namnet.', error: true })
    expect(wrapper.find('.toast.toast-error').exists()).toBe(true)
    expect(cards(wrapper).map((c) => c.find('h3').text())).toEqual(['Oldco'])
  })

  test.each([
    ['the heading’s add button', (w: VueWrapper) => w.find('.page-heading button'), 'new'],
    ['the add card', (w: VueWrapper) => w.find('.client-add'), 'new'],
    ['a card’s edit button', (w: VueWrapper) => button(w, 'Redigera Bakery'), 'bake'],
  ])('%s opens the editor', async (_, control, opened) => {
    const { app, wrapper } = await openClientsPage()
    await control(wrapper).trigger('click')
    expect(app.clientEditor === 'new' ? 'new' : app.clientEditor?.id).toBe(opened)
    await nextTick()
    expect(dialog(wrapper).find('#modal-title').text()).toBe(
      opened === 'new' ? 'Lägg till kund eller projekt' : 'Redigera kund eller projekt',
    )
  })
})

describe('ClientEditor', () => {
  async function openEditor(which: 'new' | string) {
    const opened = await openClientsPage()
    opened.app.clientEditor = which === 'new' ? 'new' : stored.find((c) => c.id === which)!
    await nextTick()
    return opened
  }
  const swatches = (wrapper: VueWrapper) => dialog(wrapper).findAll('.color-options label')

  test('a new client: the name has the focus, the first swatch is chosen, and a save sends the form', async () => {
    const { app, wrapper } = await openEditor('new')
    expect(document.activeElement).toBe(field(wrapper, 'name').element)
    expect(dialog(wrapper).find('.eyebrow').text()).toBe('Kunder & projekt')
    expect(swatches(wrapper).map((s) => s.classes('selected'))).toEqual([true, false, false, false, false, false])
    expect(swatches(wrapper).map((s) => s.find('input').attributes('aria-label'))).toEqual(
      ['1', '2', '3', '4', '5', '6'].map((n) => `Färg ${n}`),
    )
    expect(swatches(wrapper)[0].find('svg').exists()).toBe(true)

    await field(wrapper, 'name').setValue(' Lighthouse ')
    await dialog(wrapper).find('textarea').setValue(' harbour light ,, lighthouse.se ,')
    await dialog(wrapper).find('form').trigger('submit')
    await flushPromises()
    expect(sent('save_client')).toEqual([{ name: ' Lighthouse ', aliases: ['harbour light', 'lighthouse.se'], color: '#b7b0d5' }])
    expect(app.clientEditor).toBeNull()
    expect(app.notification).toEqual({ text: 'Kunden eller projektet har sparats', error: false })
    expect(cards(wrapper).map((c) => c.find('h3').text())).toContain('Lighthouse')
  })

  test('an off-palette colour shows no chosen swatch and is kept unless the user picks one', async () => {
    const { wrapper } = await openEditor('bake')
    expect(field(wrapper, 'name').element.value).toBe('Bakery')
    expect(swatches(wrapper).some((s) => s.classes('selected'))).toBe(false)
    await dialog(wrapper).find('form').trigger('submit')
    await flushPromises()
    expect(sent('save_client')).toEqual([{ id: 'bake', name: 'Bakery', aliases: [], color: '#123abc' }])
  })

  test('picking a swatch chooses its colour', async () => {
    const { wrapper } = await openEditor('north')
    expect(dialog(wrapper).find('textarea').element.value).toBe('studio north, studionorth.se')
    expect(swatches(wrapper).map((s) => s.classes('selected'))).toEqual([false, false, true, false, false, false])
    await swatches(wrapper)[4].find('input').setValue(true)
    expect(swatches(wrapper).map((s) => s.classes('selected'))).toEqual([false, false, false, false, true, false])
    await dialog(wrapper).find('form').trigger('submit')
    await flushPromises()
    expect(sent('save_client')[0]).toMatchObject({ id: 'north', color: '#d5c68d' })
  })

  test.each([
    ['empty', ''],
    ['one letter', 'A'],
    ['blanks around one letter', '  A '],
    ['101 letters', 'n'.repeat(101)],
  ])('a name that is %s, even one set by script, sends nothing', async (_, name) => {
    const { app, wrapper } = await openEditor('new')
    const input = field(wrapper, 'name').element
    // What minlength and maxlength do not judge: a value that did not come from typing.
    input.value = name
    input.dispatchEvent(new Event('input'))
    await dialog(wrapper).find('form').trigger('submit')
    await flushPromises()
    expect(sent('save_client')).toEqual([])
    expect(app.clientEditor).toBe('new')
    expect(document.activeElement).toBe(input)
  })

  test('the name field carries its limits', async () => {
    const { wrapper } = await openEditor('new')
    const input = field(wrapper, 'name')
    expect(input.attributes()).toMatchObject({ required: '', minlength: '2', maxlength: '100', placeholder: 'Till exempel Studio North' })
  })

  test('a refused save shows the store’s message inside the dialog, which keeps the user’s input', async () => {
    refuse = (call) => (call.args.action === 'save_client' ? duplicate : undefined)
    const { app, wrapper } = await openEditor('new')
    await field(wrapper, 'name').setValue('studio NORTH')
    await dialog(wrapper).find('textarea').setValue('north')
    // Not even for a moment: a toast that flashes in and out still catches the eye.
    let toastShown = false
    const watcher = new MutationObserver((records) => {
      for (const record of records)
        for (const node of record.addedNodes) toastShown ||= node instanceof Element && node.classList.contains('toast')
    })
    watcher.observe(document.body, { childList: true, subtree: true })
    await dialog(wrapper).find('form').trigger('submit')
    await flushPromises()
    watcher.disconnect()
    expect(dialog(wrapper).find('.modal-error').text()).toBe('Det finns redan en kund eller ett projekt med det namnet.')
    expect(toastShown).toBe(false)
    expect(app.clientEditor).toBe('new')
    expect(field(wrapper, 'name').element.value).toBe('studio NORTH')
    expect(dialog(wrapper).find('textarea').element.value).toBe('north')
    // The values were made once: the reload after the failure did not reset them.
    expect(shell.requests('snapshot').length).toBeGreaterThan(1)
  })

  test('saving is disabled while busy; cancel closes without sending', async () => {
    const { app, wrapper } = await openEditor('north')
    const save = dialog(wrapper).find('button[type="submit"]')
    expect(save.find('svg').exists()).toBe(false)
    app.busy++
    await nextTick()
    expect(save.attributes('disabled')).toBeDefined()
    app.busy--
    await nextTick()
    expect(save.attributes('disabled')).toBeUndefined()
    await dialog(wrapper).find('.modal-footer button[type="button"]').trigger('click')
    expect(app.clientEditor).toBeNull()
    expect(sent('save_client')).toEqual([])
  })
})
