import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest'
import { nextTick } from 'vue'
import { entry, installFakeShell, removeShell, snapshot, storageError, type FakeShell } from './support/fakeShell'

async function mountApp() {
  vi.resetModules()
  const { useApp } = await import('../src/state/useApp')
  const { i18n } = await import('../src/i18n')
  const App = (await import('../src/App.vue')).default
  const wrapper = mount(App, { global: { plugins: [i18n] }, attachTo: document.body })
  return { app: useApp(), wrapper }
}

function setVisibility(state: 'visible' | 'hidden') {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state })
}

let shell: FakeShell
let locale = 'sv'

// Each test imports the page afresh for a new shared state; compiling the whole interface
// happens once here, so a loaded machine doesn't spend a test's time limit on it.
beforeAll(async () => {
  await import('../src/App.vue')
}, 120_000)

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
  vi.setSystemTime(new Date('2024-05-06T10:00:00Z'))
  localStorage.clear()
  document.body.innerHTML = ''
  setVisibility('visible')
  locale = 'sv'
  shell = installFakeShell()
  shell.answerWith((call) => {
    if (call.args.action === 'save_settings') {
      locale = (call.args.payload as { locale: string }).locale
      call.resolve({ ok: true })
    } else call.resolve(snapshot({ locale }))
  })
})

afterEach(() => {
  vi.useRealTimers()
  removeShell()
  document.body.innerHTML = ''
})

describe('App outside the desktop shell', () => {
  test('shows the error screen and the desktop_required toast in Swedish', async () => {
    removeShell()
    const { wrapper } = await mountApp()
    await flushPromises()
    expect(wrapper.find('.loading-screen').text()).toBe('Försök igen')
    const toast = wrapper.find('.toast.toast-error')
    expect(toast.attributes('role')).toBe('alert')
    expect(toast.text()).toContain('Öppna Morvale-appen för att fortsätta.')
  })
})

describe('App', () => {
  test('shows the loading screen until the first snapshot, then the page', async () => {
    shell.answerWith(() => {})
    const { wrapper } = await mountApp()
    expect(wrapper.find('.loading-screen').text()).toContain('Hämtar din arbetsdag...')
    shell.calls[0].resolve(snapshot())
    await flushPromises()
    expect(wrapper.find('.loading-screen').exists()).toBe(false)
    expect(wrapper.find('h1').text()).toBe('Så blev dagen')
  })

  test('polls silently every 12 s while visible, and the poll leaves the error screen', async () => {
    shell.answerWith((call) => call.reject(storageError))
    const { wrapper } = await mountApp()
    await flushPromises()
    expect(wrapper.find('.loading-screen').text()).toBe('Försök igen')
    expect(shell.calls).toHaveLength(1)

    setVisibility('hidden')
    await vi.advanceTimersByTimeAsync(12_000)
    expect(shell.calls).toHaveLength(1)

    setVisibility('visible')
    shell.answerWith((call) => call.resolve(snapshot()))
    await vi.advanceTimersByTimeAsync(12_000)
    expect(shell.calls).toHaveLength(2)
    expect(wrapper.find('h1').text()).toBe('Så blev dagen')

    wrapper.unmount()
    await vi.advanceTimersByTimeAsync(24_000)
    expect(shell.calls).toHaveLength(2)
  })

  test('a failed poll shows nothing', async () => {
    const { app } = await mountApp()
    await flushPromises()
    shell.answerWith((call) => call.reject(storageError))
    await vi.advanceTimersByTimeAsync(12_000)
    expect(app.notification).toBeNull()
  })

  test('the day badge counts pending entries without a client', async () => {
    const entries = [
      entry({ id: 'a' }),
      entry({ id: 'b', clientId: '' }),
      entry({ id: 'c', clientId: 'client-1' }),
      entry({ id: 'd', status: 'approved' }),
      entry({ id: 'e', status: 'ignored' }),
    ]
    shell.answerWith((call) => call.resolve(snapshot({ entries })))
    const { wrapper } = await mountApp()
    await flushPromises()
    expect(wrapper.find('[data-view="day"] .nav-count').text()).toBe('2')
    shell.answerWith((call) => call.resolve(snapshot()))
    const { useApp } = await import('../src/state/useApp')
    await useApp().load()
    await nextTick()
    expect(wrapper.find('.nav-count').exists()).toBe(false)
  })

  test.each([
    ['insights', 'Så har veckan sett ut'],
    ['clients', 'Kunder och projekt'],
    ['settings', 'Inställningar'],
    ['day', 'Så blev dagen'],
  ])('the %s button shows its page and marks itself current', async (view, heading) => {
    const scroll = vi.spyOn(window, 'scrollTo').mockImplementation(() => {})
    const { app, wrapper } = await mountApp()
    await flushPromises()
    if (view === 'day') app.view = 'clients'
    await nextTick()
    await wrapper.find(`[data-view="${view}"]`).trigger('click')
    await flushPromises()
    expect(wrapper.find('h1').text()).toBe(heading)
    expect(wrapper.findAll('[aria-current="page"]').map((b) => b.attributes('data-view'))).toEqual([view])
    expect(scroll).toHaveBeenLastCalledWith({ top: 0, left: 0, behavior: 'instant' })
  })

  test('the language changes only when the reloaded snapshot carries it', async () => {
    const { wrapper } = await mountApp()
    await flushPromises()
    const select = wrapper.find('.language-control select')
    await select.setValue('en')
    expect(shell.requests('save_settings')[0].args.payload).toEqual({ locale: 'en' })
    await flushPromises()
    expect(wrapper.find('h1').text()).toBe('How your day took shape')
    expect(document.documentElement.lang).toBe('en')
    expect((select.element as HTMLSelectElement).value).toBe('en')
    // A language change shows no success toast.
    expect(wrapper.find('.toast').exists()).toBe(false)
  })

  test('a language whose save fails leaves the interface as it was', async () => {
    const { wrapper } = await mountApp()
    await flushPromises()
    shell.answerWith((call) => (call.args.action === 'save_settings' ? call.reject(storageError) : call.resolve(snapshot())))
    const select = wrapper.find('.language-control select')
    await select.setValue('en')
    await flushPromises()
    expect(wrapper.find('h1').text()).toBe('Så blev dagen')
    expect((select.element as HTMLSelectElement).value).toBe('sv')
    expect(wrapper.find('.toast').text()).toContain('Datan kunde inte sparas.')
  })

  test('the demo switch and banner', async () => {
    const { app, wrapper } = await mountApp()
    await flushPromises()
    expect(wrapper.find('.demo-banner').exists()).toBe(false)
    await wrapper.find('.demo-link').trigger('click')
    await flushPromises()
    expect(app.demo).toBe(true)
    expect(wrapper.find('.demo-banner').text()).toContain('Demoläge')
    expect(wrapper.find('.demo-link').text()).toBe('Till min orvik')
    await wrapper.find('.demo-banner button').trigger('click')
    await flushPromises()
    expect(app.demo).toBe(false)
    expect(shell.requests('snapshot').map((c) => c.args.demo)).toEqual([false, true, false])
  })

  test('a success toast reads as a status and closes by its button', async () => {
    const { app, wrapper } = await mountApp()
    await flushPromises()
    app.notify('Sparat på din dator')
    await nextTick()
    const toast = wrapper.find('.toast')
    expect(toast.classes()).not.toContain('toast-error')
    expect(toast.attributes('role')).toBe('status')
    await toast.find('button').trigger('click')
    expect(app.notification).toBeNull()
  })

  test('an error while the client dialog is open shows inside it, not as a toast', async () => {
    const { app, wrapper } = await mountApp()
    await flushPromises()
    app.clientEditor = 'new'
    await nextTick()
    expect(wrapper.find('dialog #modal-title').text()).toBe('Lägg till kund eller projekt')
    shell.answerWith((call) => call.reject(storageError))
    await app.mutate('save_client', { name: 'Studio North', color: '#3d6f5c', aliases: [] })
    await nextTick()
    expect(wrapper.find('.toast').exists()).toBe(false)
    expect(wrapper.find('dialog .modal-error').text()).toBe('Datan kunde inte sparas.')
    await wrapper.find('dialog .modal-footer button').trigger('click')
    expect(app.clientEditor).toBeNull()
  })
})
