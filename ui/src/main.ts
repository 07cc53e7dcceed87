import { createApp } from 'vue'
import App from './App.vue'
import { i18n } from './i18n'
import { useApp } from './state/useApp'
import './styles/app.css'

// The shared state exists before the first component asks for it.
useApp()
createApp(App).use(i18n).mount('#app')
