// Whether this build has an update feed. Fixed when the page is built, from the build setting
// that also gives the native updater its host (VITE_VORMEL_UPDATE_HOST): without one the
// updater reports "not-configured" and no check ever runs.
export const UPDATES_CONFIGURED: boolean = (import.meta.env.VITE_VORMEL_UPDATE_HOST ?? "") !== "";
