import { mount } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'

// Tests import the component afresh for a new shared state; it compiles once here, so a
// loaded machine doesn't spend a test's time limit on it.
beforeAll(async () => {
  await import('../src/components/Modal.vue')
}, 120_000)

type AppState = ReturnType<typeof import('../src/state/useApp').useApp>

async function mountModal(before: (app: AppState) => void = () => {}) {
  vi.resetModules()
  const { useApp } = await import('../src/state/useApp')
  const { i18n } = await import('../src/i18n')
  const Modal = (await import('../src/components/Modal.vue')).default
  const app = useApp()
  before(app)
  const owner = defineComponent({
    emits: ['close', 'submit', 'act'],
    setup(_, { emit }) {
      return () =>
        h(
          Modal,
          { title: 'Ge tiden en plats', eyebrow: 'Underlag', onClose: () => emit('close'), onSubmit: () => emit('submit') },
          {
            default: () => [
              h('input', { name: 'description' }),
              h('p', { class: 'inside' }, 'body'),
              h('button', { type: 'button', class: 'act', onClick: () => emit('act') }, 'Undanta tiden'),
            ],
          },
        )
    },
  })
  const wrapper = mount(owner, { global: { plugins: [i18n] }, attachTo: document.body })
  const dialog = wrapper.find('dialog').element as HTMLDialogElement
  return { app, wrapper, dialog }
}

beforeEach(() => {
  document.body.innerHTML = ''
})

afterEach(() => {
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

describe('Modal', () => {
  test('is an open modal dialog labelled by its title heading', async () => {
    const { wrapper, dialog } = await mountModal()
    expect(dialog.open).toBe(true)
    expect(dialog.classList.contains('modal')).toBe(true)
    expect(dialog.getAttribute('aria-labelledby')).toBe('modal-title')
    expect(wrapper.find('#modal-title').text()).toBe('Ge tiden en plats')
    expect(wrapper.find('.modal-header .eyebrow').text()).toBe('Underlag')
    expect(wrapper.find('.modal-header .icon-button').attributes('aria-label')).toBe('Stäng')
    expect(wrapper.find('.modal-error').exists()).toBe(false)
  })

  test('takes error notifications inside while open and leaves successes to the toast', async () => {
    const { app, wrapper } = await mountModal()
    app.notify('Namnet används redan.', true)
    await nextTick()
    expect(app.notification).toBeNull()
    const line = wrapper.find('.modal-error')
    expect(line.attributes('role')).toBe('alert')
    expect(line.text()).toBe('Namnet används redan.')

    app.notify('Sparat på din dator')
    await nextTick()
    expect(app.notification).toEqual({ text: 'Sparat på din dator', error: false })
    expect(wrapper.find('.modal-error').text()).toBe('Namnet används redan.')
  })

  test('clears its error line on any input inside', async () => {
    const { app, wrapper } = await mountModal()
    app.notify('Fel', true)
    await nextTick()
    await wrapper.find('input').setValue('x')
    expect(wrapper.find('.modal-error').exists()).toBe(false)
  })

  test('leaves an error toast that was on show before it opened', async () => {
    const { app, wrapper } = await mountModal((state) => state.notify('Tidigare fel', true))
    await nextTick()
    expect(wrapper.find('.modal-error').exists()).toBe(false)
    expect(app.notification).toEqual({ text: 'Tidigare fel', error: true })
  })

  test('Escape emits close and does not close the dialog by itself', async () => {
    const { wrapper, dialog } = await mountModal()
    const cancel = new Event('cancel', { cancelable: true })
    dialog.dispatchEvent(cancel)
    expect(cancel.defaultPrevented).toBe(true)
    expect(wrapper.emitted('close')).toHaveLength(1)
    expect(dialog.open).toBe(true)
  })

  test('closed by the browser on its own, it asks its owner and stays while the owner keeps it', async () => {
    const { wrapper, dialog } = await mountModal()
    dialog.close()
    await nextTick()
    await nextTick()
    expect(wrapper.emitted('close')).toHaveLength(1)
    expect(dialog.open).toBe(true)
  })

  // A press and its release can land on different elements: a drag that selects text in
  // a field and ends over the backdrop still fires a click on the dialog element.
  test.each([
    ['pressed and released on the backdrop', 'dialog', [20, 20], 'dialog', [20, 20], 1],
    ['pressed in a field, released on the backdrop', 'input', [200, 200], 'dialog', [20, 20], 0],
    ['pressed on the backdrop, released on the dialog box', 'dialog', [20, 20], 'dialog', [200, 200], 0],
    ['on the dialog box itself', 'dialog', [200, 200], 'dialog', [200, 200], 0],
    ['on the content', '.inside', [20, 20], '.inside', [20, 20], 0],
  ] as const)('a click %s', async (_, pressed, [px, py], released, [rx, ry], closes) => {
    const { wrapper, dialog } = await mountModal()
    vi.spyOn(dialog, 'getBoundingClientRect').mockReturnValue(new DOMRect(100, 100, 400, 300))
    const at = (target: string) => (target === 'dialog' ? dialog : wrapper.find(target).element)
    at(pressed).dispatchEvent(new MouseEvent('mousedown', { bubbles: true, clientX: px, clientY: py }))
    at(released).dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: rx, clientY: ry }))
    expect(wrapper.emitted('close') ?? []).toHaveLength(closes)
  })

  test('a click without a press of its own (a second click after a drag) does not close', async () => {
    const { wrapper, dialog } = await mountModal()
    vi.spyOn(dialog, 'getBoundingClientRect').mockReturnValue(new DOMRect(100, 100, 400, 300))
    dialog.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, clientX: 20, clientY: 20 }))
    dialog.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: 20, clientY: 20 }))
    dialog.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: 20, clientY: 20 }))
    expect(wrapper.emitted('close')).toHaveLength(1)
  })

  // `detail` counts the clicks of one sequence; the keyboard's clicks count 0. The dialog
  // opens on the click before these: a count above 1 goes on from that click.
  test.each([
    ['a click of its own', 'button', ['press 1', 'click 1'], 1],
    ['the keyboard', 'button', ['click 0'], 1],
    ['the second click of the click that opened it', 'button', ['press 2', 'click 2'], 0],
    ['the second click of the click that opened it, on the backdrop', 'backdrop', ['press 2', 'click 2'], 0],
    ['a third click going on from it', 'button', ['press 2', 'click 2', 'press 3', 'click 3'], 0],
    ['a press after it, once a new sequence starts', 'button', ['press 2', 'click 2', 'press 1', 'click 1'], 1],
    ['a press after it on the backdrop', 'backdrop', ['press 2', 'click 2', 'press 1', 'click 1'], 1],
    ['a double click begun inside the dialog', 'button', ['press 1', 'click 1', 'press 2', 'click 2'], 2],
  ] as const)('%s: the dialog acts as often as its clicks count', async (_, on, events, acts) => {
    const { wrapper, dialog } = await mountModal()
    vi.spyOn(dialog, 'getBoundingClientRect').mockReturnValue(new DOMRect(100, 100, 400, 300))
    const target = on === 'backdrop' ? dialog : wrapper.find('.act').element
    for (const event of events) {
      const [kind, detail] = event.split(' ')
      const type = kind === 'press' ? 'mousedown' : 'click'
      const init = { bubbles: true, cancelable: true, detail: Number(detail), clientX: 20, clientY: 20 }
      target.dispatchEvent(new MouseEvent(type, init))
    }
    expect(wrapper.emitted(on === 'backdrop' ? 'close' : 'act') ?? []).toHaveLength(acts)
  })

  // The dialog's action can disable or remove the control that opened it; the keyboard then
  // goes on from the card that control stood in, never from the top of the page.
  test.each([
    ['stays on its opener while that can take it', [], 'approve'],
    ['goes to the next control of the card when its opener is disabled', ['disable #approve'], 'export'],
    ['goes to the card’s heading when none after its opener can', ['disable #approve', 'disable #export'], 'heading'],
    ['goes to the card’s heading when its opener is gone', ['remove #approve'], 'heading'],
    ['stays where the dialog’s owner put it', ['remove #approve', 'focus #other'], 'other'],
  ] as const)('the focus, once the dialog closes, %s', async (_, steps, focused) => {
    // Laid out, as in a browser.
    const drawn = [new DOMRect(0, 0, 10, 10)] as unknown as DOMRectList
    vi.spyOn(Element.prototype, 'getClientRects').mockReturnValue(drawn)
    document.body.innerHTML = `<button id="other">Kunder</button>
      <section><h2 id="heading">Dagen</h2>
        <button id="approve">Godkänn</button><button id="export">Exportera</button></section>`
    document.querySelector<HTMLElement>('#approve')!.focus()
    const { wrapper } = await mountModal()
    for (const step of steps) {
      const [verb, selector] = step.split(' ')
      const element = document.querySelector<HTMLElement>(selector)!
      if (verb === 'disable') element.setAttribute('disabled', '')
      else if (verb === 'remove') element.remove()
      else element.focus()
    }
    wrapper.unmount()
    await nextTick()
    await nextTick()
    expect(document.activeElement?.id).toBe(focused)
    expect(document.querySelector('#heading')!.getAttribute('tabindex')).toBe(focused === 'heading' ? '-1' : null)
  })

  test('holds the body and the footer in one form whose submit it emits', async () => {
    const { wrapper } = await mountModal()
    const form = wrapper.find('dialog > form')
    expect(form.find('.form-body .inside').exists()).toBe(true)
    expect(form.find('.modal-footer').exists()).toBe(true)
    await form.trigger('submit')
    expect(wrapper.emitted('submit')).toHaveLength(1)
  })

  test('the close button emits close', async () => {
    const { wrapper } = await mountModal()
    await wrapper.find('.modal-header .icon-button').trigger('click')
    expect(wrapper.emitted('close')).toHaveLength(1)
  })
})

