// The page side of the bridge, run at document start in every page before any page script.
// A function expression: the native side calls it with the label of the page's window and the
// name of the focus event.
(function(windowLabel, focusEvent) {
'use strict';
if (window.__VORMEL__)
    return;

// Taken now, so that nothing a page script does later can reroute the channel.
const handler = window.webkit && window.webkit.messageHandlers ?
    window.webkit.messageHandlers.vormel :
    undefined;
const post = handler ? handler.postMessage.bind(handler) : undefined;
const parse = JSON.parse;
const stringify = JSON.stringify;

// Every reply is an envelope {ok, value}: the value may be any JSON, also for a rejection. The
// native side sends it as the text of the reply's error, which holds no script value of its own;
// a rejection whose text is not an envelope comes from the channel itself.
function envelopeIn(text) {
    if (typeof text !== 'string')
        return undefined;
    let envelope;
    try {
        envelope = parse(text);
    } catch (error) {
        return undefined;
    }
    return envelope !== null && typeof envelope === 'object' && typeof envelope.ok === 'boolean' ?
        envelope :
        undefined;
}

function invoke(cmd, args) {
    return new Promise(function(resolve, reject) {
        if (!post) {
            reject('the native bridge is not available');
            return;
        }
        if (typeof cmd !== 'string') {
            reject('a command name must be a string');
            return;
        }
        let message;
        try {
            message = stringify({cmd: cmd, args: args === undefined ? null : args});
        } catch (error) {
            reject('the arguments of ' + cmd + ' are not JSON: ' + String(error));
            return;
        }
        const settle = function(envelope) {
            if (envelope.ok)
                resolve(envelope.value);
            else
                reject(envelope.value);
        };
        post(message).then(
            function(reply) {
                const envelope = envelopeIn(reply);
                if (envelope)
                    settle(envelope);
                else
                    reject('unreadable reply to ' + cmd);
            },
            function(error) {
                const text = error && error.message !== undefined ? error.message : String(error);
                const envelope = envelopeIn(text);
                if (envelope)
                    settle(envelope);
                else
                    reject(text);
            });
    });
}

// event name -> Map(id -> handler); ids keep the order of subscription.
const listeners = new Map();
let nextId = 1;

function subscribe(event, fn) {
    if (typeof fn !== 'function')
        return Promise.reject('a listener must be a function');
    return invoke('plugin:event|listen', {event: event}).then(function() {
        const id = nextId++;
        let forEvent = listeners.get(event);
        if (!forEvent) {
            forEvent = new Map();
            listeners.set(event, forEvent);
        }
        forEvent.set(id, fn);
        let done = false;
        return function unlisten() {
            if (done)
                return;
            done = true;
            const current = listeners.get(event);
            if (current) {
                current.delete(id);
                if (current.size === 0)
                    listeners.delete(event);
            }
            invoke('plugin:event|unlisten', {event: event, eventId: id}).catch(function() {});
        };
    });
}

// Called by the native side with an event and its payload (both already JSON values).
function dispatch(event, payload) {
    const forEvent = listeners.get(event);
    if (!forEvent)
        return;
    for (const fn of Array.from(forEvent.values())) {
        try {
            fn({event: event, payload: payload});
        } catch (error) {
            console.error('listener of ' + event + ' failed:', error);
        }
    }
}

function nothing() { return undefined; }

const bridge = Object.freeze({
    invoke: invoke,
    listen: subscribe,
    window: Object.freeze({
        label: windowLabel,
        close: function() { return invoke('plugin:window|close').then(nothing); },
        startDragging: function() { return invoke('plugin:window|start_dragging').then(nothing); },
        onFocusChanged: function(fn) { return subscribe(focusEvent, fn); },
    }),
    app: Object.freeze({
        getVersion: function() { return invoke('plugin:app|version'); },
    }),
    opener: Object.freeze({
        openUrl: function(
            url) { return invoke('plugin:opener|open_url', {url: url}).then(nothing); },
    }),
});

Object.defineProperty(window, '__VORMEL__', {value: bridge, enumerable: false});

// A loaded document that is shown gets animation frames; the second one comes after the first
// has been drawn. The native side lets a window it keeps invisible until then appear.
const paintedHandler = window.webkit && window.webkit.messageHandlers ?
    window.webkit.messageHandlers.vormelPainted :
    undefined;
const postPainted = paintedHandler ? paintedHandler.postMessage.bind(paintedHandler) : undefined;
function reportPainted() {
    if (!postPainted || document.readyState !== 'complete' ||
        document.visibilityState !== 'visible')
        return;
    requestAnimationFrame(function() { requestAnimationFrame(function() { postPainted(''); }); });
}
document.addEventListener('visibilitychange', reportPainted);
window.addEventListener('load', reportPainted);
Object.defineProperty(window, '__VORMEL_REPORT_PAINTED__', {value: reportPainted, enumerable: false});
Object.defineProperty(window, '__VORMEL_DISPATCH__', {value: dispatch, enumerable: false});

// A plain primary click on a link that would open a new window goes to the system's handler
// instead: pages never open windows of their own.
const external = ['http:', 'https:', 'mailto:', 'tel:'];
document.addEventListener('click', function(event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey)
        return;
    const target = event.target;
    const link = target && target.closest ? target.closest('a[href]') : null;
    if (!link)
        return;
    const newWindow = link.target === '_blank' || event.ctrlKey || event.shiftKey;
    if (!newWindow || external.indexOf(link.protocol) < 0)
        return;
    event.preventDefault();
    invoke('plugin:opener|open_url', {
        url: link.href
    }).catch(function(error) { console.error('could not open ' + link.href + ':', error); });
}, true);
})
