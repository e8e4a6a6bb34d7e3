/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_VORMEL_PRODUCT_HOST?: string;
  readonly VITE_VORMEL_UPDATE_HOST?: string;
}
