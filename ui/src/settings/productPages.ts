// The host of the product web pages is fixed when the page is built (VITE_VORMEL_PRODUCT_HOST);
// without one the About tab shows no links to them.
export const PRODUCT_HOST: string = import.meta.env.VITE_VORMEL_PRODUCT_HOST ?? "";

// A bare host name with an optional port: anything else would let the setting change the path
// or the scheme of the address handed to the opener.
const HOST = /^[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*(?::[0-9]{1,5})?$/;

/** The https address of a product page, or null when no usable host is configured. */
export function productPageUrl(host: string, path: "/changelog" | "/acknowledgements"): string | null {
  return HOST.test(host) ? `https://${host}${path}` : null;
}
