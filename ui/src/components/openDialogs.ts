import { shallowReactive } from 'vue'

/**
 * The modal dialogs on show, the one opened last at the end. Whatever lies outside the
 * topmost one sits under its backdrop and is inert there, so what must stay readable and
 * usable above a dialog (the toast) is shown inside it.
 */
export const openDialogs = shallowReactive<HTMLDialogElement[]>([])
