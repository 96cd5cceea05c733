// The front panel in a browser. It draws the controls that the server's hello lists, sends what
// the user does, and shows what the server says: the server's word is the truth, so a control
// moved here shows its new value at once but takes whatever the next `values` message says.
// The messages are described in PROTOCOL.md beside this file.
'use strict';

(function () {
    const svgNamespace = 'http://www.w3.org/2000/svg';

    // The server closes a client whose message passes 4 KiB; nothing we send comes near it, but a
    // preset name is the server's text, so the size is checked before sending.
    const maxMessageBytes = 4000;
    const firstRetryMs = 500;
    const lastRetryMs = 5000;
    const pageSteps = 4;

    // A drag of this many CSS pixels moves a knob one step: about 250 pixels cross all 41, as on
    // the desktop.
    const dragPixelsPerStep = 6;

    // A knob turns from 144 degrees left of straight up to 144 degrees right of it.
    const knobSweep = 288;

    // Where each control of a channel strip sits, in the desktop panel's pixels: the left strip of
    // ui/FrontPanelLayout.h. The right strip is the same, moved across by the page's CSS.
    const stripPlaces = {
        title: [30, 28, 500, 100],
        lo: [130, 148, 100, 100],
        mid: [230, 148, 100, 100],
        hi: [330, 148, 100, 100],
        gain_lo: [130, 283, 100, 100],
        gain_mid: [230, 283, 100, 100],
        gain_hi: [330, 283, 100, 100],
        gain_input: [30, 228, 100, 100],
        gain_output: [430, 228, 100, 100],
        lo_cut: [155, 488, 100, 100],
        hi_cut: [315, 488, 100, 100],
        in_button: [55, 348, 50, 50],
        ins_button: [455, 348, 50, 50],
        lo_switch: [155, 388, 50, 25],
        mid_switch: [255, 388, 50, 25],
        hi_switch: [355, 388, 50, 25],
        divider: [30, 423, 500, 25],
        lo_cut_switch: [180, 593, 50, 25],
        hi_cut_switch: [340, 593, 50, 25],
    };

    // The same strip held upright on a phone, 340 by 650 of the same pixels: the three bands in
    // columns as on the desktop, the input and output below them, then the filters.
    const phonePlaces = {
        title: [5, 0, 330, 64],
        lo: [20, 85, 100, 100],
        mid: [120, 85, 100, 100],
        hi: [220, 85, 100, 100],
        gain_lo: [20, 190, 100, 100],
        gain_mid: [120, 190, 100, 100],
        gain_hi: [220, 190, 100, 100],
        lo_switch: [45, 293, 50, 25],
        mid_switch: [145, 293, 50, 25],
        hi_switch: [245, 293, 50, 25],
        gain_input: [20, 355, 100, 100],
        in_button: [122, 372, 46, 46],
        ins_button: [172, 372, 46, 46],
        gain_output: [220, 355, 100, 100],
        divider: [20, 462, 300, 25],
        lo_cut: [60, 515, 100, 100],
        hi_cut: [180, 515, 100, 100],
        lo_cut_switch: [85, 620, 50, 25],
        hi_cut_switch: [205, 620, 50, 25],
    };

    // How each knob looks on the desktop: its caption, its colour, and where its value ring starts
    // (none for the band frequencies, the centre for gains, an end for the cuts).
    const knobLooks = {
        lo: { caption: 'LO', tint: 'low', ring: 'none' },
        mid: { caption: 'MID', tint: 'mid', ring: 'none' },
        hi: { caption: 'HI', tint: 'high', ring: 'none' },
        gain_lo: { caption: '', tint: 'low', ring: 'centre' },
        gain_mid: { caption: '', tint: 'mid', ring: 'centre' },
        gain_hi: { caption: '', tint: 'high', ring: 'centre' },
        gain_input: { caption: 'INPUT', tint: 'plain', ring: 'centre' },
        gain_output: { caption: 'OUTPUT', tint: 'plain', ring: 'centre' },
        lo_cut: { caption: 'LO CUT', tint: 'plain', ring: 'start' },
        hi_cut: { caption: 'HI CUT', tint: 'plain', ring: 'end' },
    };

    // The switches drawn with the desktop's slide pictures, in their colour; IN and INS are text
    // buttons there as here.
    const slideColours = { lo_switch: '_red', mid_switch: '_green', hi_switch: '_magenta', lo_cut_switch: '', hi_cut_switch: '' };
    const textSwitches = { in_button: 'IN', ins_button: 'INS' };
    const modePictures = {
        dual_mono_button: 'dual_mono_button.svg',
        stereo_button: 'stereo_button.svg',
        mid_side_button: 'mid_button.svg',
    };

    // The desktop's pictures are drawn on large canvases; the desktop fits the part of each that
    // holds the drawing into a control's box, and so do these: each picture's own size, and that part.
    const wholePanel = [1190.5512, 678.4274];
    const pictures = {
        title: { size: wholePanel, part: [13, 8, 562, 96] },
        title_right: { size: wholePanel, part: [615.55, 8, 562, 96] },
        logo: { file: 'title.svg', size: wholePanel, part: [209.53, 8, 168.93, 60] },
        filter_divider: { size: wholePanel, part: [13, 371.7, 562, 22.3] },
        slide: { size: wholePanel, part: [575.8, 372.1, 39, 24] },
        dropdown_button_left: { size: wholePanel, part: [166, 11.5, 12, 12] },
        dropdown_button_right: { size: wholePanel, part: [392, 11.5, 12, 12] },
        sync: { size: [100, 100], part: [42, 42, 16, 16] },
        light: { size: [210, 297], part: [134.04, 54.4, 3.2, 3.2] },
    };

    const panel = document.querySelector('.panel');
    const banner = document.querySelector('[data-connection]');
    const unitName = panel.querySelector('.unit-name');
    const unitStatus = panel.querySelector('.unit-status');
    const syncButton = panel.querySelector('[data-control="sync"]');
    const modeGroup = panel.querySelector('.modes');
    const extras = panel.querySelector('.extras');
    const strips = {};

    for (const strip of panel.querySelectorAll('.strip'))
        strips[strip.dataset.channel] = {
            canvas: strip.querySelector('.strip-canvas'),
            presets: strip.querySelector('select[data-presets]'),
        };

    const session = {
        socket: null,
        connected: false,
        everConnected: false,
        retryMs: firstRetryMs,
        retryTimer: 0,
        controls: new Map(),
        sync: false,
    };

    //==============================================================================
    function svgElement(name, attributes) {
        const element = document.createElementNS(svgNamespace, name);

        for (const [key, value] of Object.entries(attributes || {}))
            element.setAttribute(key, String(value));

        return element;
    }

    function htmlElement(name, className, text) {
        const element = document.createElement(name);

        if (className)
            element.className = className;

        if (text !== undefined)
            element.textContent = text;

        return element;
    }

    /** One of the desktop's pictures, fitted and centred in whatever box it is given. Layers, each
        a file and a class, stack pictures of the same size (a switch's states). */
    function picture(name, layers) {
        const look = pictures[name];
        const root = svgElement('svg', {
            class: 'picture',
            viewBox: look.part.join(' '),
            preserveAspectRatio: 'xMidYMid meet',
            'aria-hidden': 'true',
            focusable: 'false',
        });

        for (const [file, className] of layers || [[look.file || name + '.svg', '']]) {
            const image = svgElement('image', { width: look.size[0], height: look.size[1], href: '/pictures/' + file });

            if (className)
                image.setAttribute('class', className);

            root.appendChild(image);
        }

        return root;
    }

    /** Puts an element of a strip where the layouts have it; the CSS chooses the desktop's or the
        phone's place and scales the panel's pixels to the screen. */
    function place(element, name) {
        for (const [prefix, where] of [['--', stripPlaces[name]], ['--phone-', phonePlaces[name]]])
            ['x', 'y', 'w', 'h'].forEach((key, i) => element.style.setProperty(prefix + key, where[i]));

        element.classList.add('placed');
    }

    function hasPlace(name) {
        return name in stripPlaces && name in phonePlaces;
    }

    function stemOf(parameter) {
        const suffix = '_' + parameter.channel;
        return parameter.id.endsWith(suffix) ? parameter.id.slice(0, -suffix.length) : parameter.id;
    }

    function isFiniteNumber(value) {
        return typeof value === 'number' && Number.isFinite(value);
    }

    //==============================================================================
    function send(message) {
        const text = JSON.stringify(message);

        if (!session.connected || session.socket === null || session.socket.readyState !== WebSocket.OPEN)
            return false;

        if (new TextEncoder().encode(text).length > maxMessageBytes) {
            console.warn('Not sent, too long for the server:', message.type);
            return false;
        }

        session.socket.send(text);
        return true;
    }

    //==============================================================================
    function angleAt(proportion) {
        return -knobSweep / 2 + knobSweep * proportion;
    }

    function pointAt(radius, degrees) {
        const radians = (degrees * Math.PI) / 180;
        return [radius * Math.sin(radians), -radius * Math.cos(radians)];
    }

    function arcPath(radius, from, to) {
        if (Math.abs(to - from) < 0.01)
            return '';

        const [x0, y0] = pointAt(radius, from);
        const [x1, y1] = pointAt(radius, to);
        const large = Math.abs(to - from) > 180 ? 1 : 0;
        const clockwise = to > from ? 1 : 0;
        return `M${x0.toFixed(2)} ${y0.toFixed(2)}A${radius} ${radius} 0 ${large} ${clockwise} ${x1.toFixed(2)} ${y1.toFixed(2)}`;
    }

    /** A knob: a dark round body, a pointer, a value ring and the value's text under it. */
    function makeKnob(parameter, look) {
        const steps = parameter.steps;
        const texts = parameter.texts;
        const last = steps.length - 1;
        const element = htmlElement('div', 'knob tint-' + look.tint);
        element.setAttribute('role', 'slider');
        element.tabIndex = 0;
        element.setAttribute('aria-label', parameter.name);
        element.setAttribute('aria-valuemin', String(steps[0]));
        element.setAttribute('aria-valuemax', String(steps[last]));

        if (look.caption)
            element.appendChild(htmlElement('span', 'caption', look.caption)).setAttribute('aria-hidden', 'true');

        // Drawn as the desktop draws it, in a box of 100 by 80 around the knob's centre.
        const radius = 34;
        const dial = svgElement('svg', { class: 'dial', viewBox: '-50 -40 100 80', 'aria-hidden': 'true', focusable: 'false' });
        dial.appendChild(svgElement('path', { class: 'track', d: arcPath(radius, angleAt(0), angleAt(1)) }));
        dial.appendChild(svgElement('circle', { class: 'body', r: (0.85 * radius).toFixed(2) }));
        const ring = dial.appendChild(svgElement('path', { class: 'ring' }));
        const pointer = dial.appendChild(svgElement('rect', {
            class: 'pointer',
            x: (-0.035 * radius).toFixed(2),
            y: (-0.75 * radius).toFixed(2),
            width: (0.07 * radius).toFixed(2),
            height: (0.4 * radius).toFixed(2),
        }));
        element.appendChild(dial);
        const valueText = element.appendChild(htmlElement('span', 'value'));
        valueText.setAttribute('aria-hidden', 'true');

        const ringStart = { none: null, start: angleAt(0), end: angleAt(1), centre: angleAt(0.5) }[look.ring];
        let position = 0;

        function nearestStep(value) {
            let best = 0;

            for (let i = 1; i <= last; ++i)
                if (Math.abs(steps[i] - value) < Math.abs(steps[best] - value))
                    best = i;

            return best;
        }

        function show(value, text) {
            position = nearestStep(value);

            if (typeof text !== 'string')
                text = steps[position] === value && typeof texts[position] === 'string' ? texts[position] : String(value);

            element.setAttribute('aria-valuenow', String(value));
            element.setAttribute('aria-valuetext', text);
            valueText.textContent = text;

            const angle = angleAt(last > 0 ? position / last : 0);
            pointer.setAttribute('transform', `rotate(${angle.toFixed(2)})`);
            ring.setAttribute('d', ringStart === null ? '' : arcPath(radius, ringStart, angle));
        }

        function moveTo(target) {
            target = Math.max(0, Math.min(last, target));

            if (target === position || !send({ type: 'set', id: parameter.id, value: steps[target] }))
                return;

            show(steps[target], texts[target]);
        }

        element.addEventListener('keydown', (event) => {
            const moves = {
                ArrowUp: position + 1,
                ArrowRight: position + 1,
                ArrowDown: position - 1,
                ArrowLeft: position - 1,
                PageUp: position + pageSteps,
                PageDown: position - pageSteps,
                Home: 0,
                End: last,
            };

            if (!(event.key in moves) || event.altKey || event.ctrlKey || event.metaKey)
                return;

            event.preventDefault();
            moveTo(moves[event.key]);
        });

        // A vertical drag or swipe: up turns the knob up. The pointer is captured, so the drag
        // goes on when it leaves the knob.
        let drag = null;

        element.addEventListener('pointerdown', (event) => {
            if (!session.connected || (event.pointerType === 'mouse' && event.button !== 0))
                return;

            event.preventDefault();
            element.focus();
            element.setPointerCapture(event.pointerId);
            drag = { pointer: event.pointerId, startY: event.clientY, from: position };
        });

        element.addEventListener('pointermove', (event) => {
            if (drag !== null && event.pointerId === drag.pointer)
                moveTo(drag.from + Math.round((drag.startY - event.clientY) / dragPixelsPerStep));
        });

        for (const ending of ['pointerup', 'pointercancel', 'lostpointercapture'])
            element.addEventListener(ending, () => {
                drag = null;
            });

        return { element, show };
    }

    //==============================================================================
    /** A control that is on or off; a click, a tap, Space or Enter asks for the other state. */
    function makeToggle(element, role, label, onToggle) {
        element.setAttribute('role', role);
        element.tabIndex = 0;
        element.setAttribute('aria-checked', 'false');

        if (label)
            element.setAttribute('aria-label', label);

        element.addEventListener('click', () => {
            if (session.connected)
                onToggle();
        });

        element.addEventListener('keydown', (event) => {
            if (event.key !== ' ' && event.key !== 'Enter')
                return;

            event.preventDefault();

            if (session.connected && !event.repeat)
                onToggle();
        });

        return element;
    }

    function isOn(element) {
        return element.getAttribute('aria-checked') === 'true';
    }

    function showChecked(element, on) {
        element.setAttribute('aria-checked', on ? 'true' : 'false');
    }

    function makeSwitch(parameter, stem) {
        let element;

        if (stem in textSwitches) {
            element = htmlElement('div', 'text-switch text-button', textSwitches[stem]);
        } else {
            // Four layers, as the desktop has four pictures: off and on, each with its hover look.
            const colour = slideColours[stem] !== undefined ? slideColours[stem] : '';
            element = htmlElement('div', 'slide');
            element.appendChild(picture('slide', [
                ['switch_deact' + colour + '.svg', 'off'],
                ['switch_deact' + colour + '_over.svg', 'off over'],
                ['switch_act' + colour + '.svg', 'on'],
                ['switch_act' + colour + '_over.svg', 'on over'],
            ]));
        }

        function show(value) {
            showChecked(element, value >= 0.5);
        }

        makeToggle(element, 'switch', parameter.name, () => {
            const next = isOn(element) ? 0 : 1;

            if (send({ type: 'set', id: parameter.id, value: next }))
                show(next);
        });

        return { element, show };
    }

    //==============================================================================
    function modeButtons() {
        return Array.from(modeGroup.querySelectorAll('[role="radio"]'));
    }

    /** Only the chosen mode can take the focus; the arrows move it, as in any radio group. */
    function showModeFocusOrder() {
        const buttons = modeButtons();
        const chosen = buttons.find(isOn) || buttons[0];

        for (const button of buttons)
            button.tabIndex = button === chosen ? 0 : -1;
    }

    function chooseMode(parameter) {
        const buttons = modeButtons();
        const chosen = buttons.find((button) => button.dataset.parameter === parameter.id);

        if (isOn(chosen) || !send({ type: 'mode', id: parameter.id }))
            return;

        for (const button of buttons)
            showChecked(button, button === chosen);

        showModeFocusOrder();
    }

    function makeMode(parameter) {
        const element = htmlElement('div', 'mode text-button');

        if (parameter.id in modePictures) {
            const image = element.appendChild(htmlElement('img', 'mode-picture'));
            image.src = '/pictures/' + modePictures[parameter.id];
            image.alt = '';
        } else {
            element.textContent = parameter.name;
        }

        makeToggle(element, 'radio', parameter.name, () => chooseMode(parameter));

        element.addEventListener('keydown', (event) => {
            const moves = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

            if (!(event.key in moves))
                return;

            event.preventDefault();
            const buttons = modeButtons();
            const next = buttons[(buttons.indexOf(element) + moves[event.key] + buttons.length) % buttons.length];
            next.focus();

            if (session.connected)
                next.click();
        });

        function show(value) {
            showChecked(element, value >= 0.5);
            showModeFocusOrder();
        }

        return { element, show };
    }

    //==============================================================================
    function drawStrips() {
        for (const [channel, strip] of Object.entries(strips)) {
            const title = picture(channel === 'right' ? 'title_right' : 'title');
            place(title, 'title');
            const divider = picture('filter_divider');
            place(divider, 'divider');
            strip.canvas.append(title, divider);
        }

        for (const button of panel.querySelectorAll('.preset-step'))
            button.appendChild(picture(button.dataset.move === '1' ? 'dropdown_button_right' : 'dropdown_button_left'));

        syncButton.appendChild(picture('sync'));
        panel.querySelector('.light').appendChild(picture('light'));
    }

    function isParameter(entry) {
        return entry !== null && typeof entry === 'object' && typeof entry.id === 'string' && typeof entry.name === 'string' &&
               isFiniteNumber(entry.value);
    }

    function isKnob(entry) {
        return Array.isArray(entry.steps) && entry.steps.length > 0 && entry.steps.every(isFiniteNumber) &&
               Array.isArray(entry.texts) && entry.texts.length === entry.steps.length;
    }

    /** Draws every control the hello lists, each where the desktop has it, and shows its value. */
    function build(hello) {
        const focused = document.activeElement;
        const focusedId = focused && (focused.dataset.parameter || focused.dataset.control);

        for (const control of session.controls.values())
            control.element.remove();

        session.controls.clear();

        for (const entry of Array.isArray(hello.parameters) ? hello.parameters : []) {
            if (!isParameter(entry) || session.controls.has(entry.id)) {
                console.warn('A parameter the panel cannot show:', entry);
                continue;
            }

            const stem = stemOf(entry);
            const strip = strips[entry.channel];
            let control;

            if (entry.kind === 'knob' && isKnob(entry)) {
                control = makeKnob(entry, knobLooks[stem] || { caption: entry.name, tint: 'plain', ring: 'none' });
            } else if (entry.kind === 'switch') {
                control = makeSwitch(entry, stem);
            } else if (entry.kind === 'mode') {
                control = makeMode(entry);
            } else {
                console.warn('A parameter the panel cannot show:', entry);
                continue;
            }

            control.element.dataset.parameter = entry.id;

            if (entry.kind === 'mode') {
                modeGroup.appendChild(control.element);
            } else if (strip !== undefined && hasPlace(stem)) {
                place(control.element, stem);
                strip.canvas.appendChild(control.element);
            } else {
                // A control the desktop's layout does not know still works, below the strips.
                extras.appendChild(control.element);
            }

            control.show(entry.value, entry.text);
            session.controls.set(entry.id, control);
        }

        showModeFocusOrder();
        showStatus(hello.status);
        showSync(hello.sync);
        showPresets(hello.presets, hello.preset);

        if (focusedId) {
            const name = CSS.escape(focusedId);
            const again = panel.querySelector(`[data-parameter="${name}"], [data-control="${name}"]`);

            if (again)
                again.focus();
        }
    }

    function showValues(values) {
        if (values === null || typeof values !== 'object')
            return;

        for (const [id, update] of Object.entries(values)) {
            const control = session.controls.get(id);

            if (control !== undefined && update !== null && typeof update === 'object' && isFiniteNumber(update.value))
                control.show(update.value, update.text);
        }
    }

    function showStatus(status) {
        if (status === null || typeof status !== 'object' || typeof status.state !== 'string')
            return;

        const text = typeof status.text === 'string' ? status.text : status.state;
        unitStatus.dataset.status = status.state;
        unitStatus.textContent = text;
        unitStatus.title = text;
        panel.dataset.unit = status.state;
        unitName.textContent = typeof status.serial === 'string' && status.serial !== '' ? 'KX7 ' + status.serial : 'No unit';
    }

    function showSync(on) {
        if (typeof on !== 'boolean')
            return;

        session.sync = on;
        showChecked(syncButton, on);
    }

    function showPresets(presets, chosen) {
        if (presets === null || typeof presets !== 'object')
            return;

        for (const [channel, strip] of Object.entries(strips)) {
            const names = Array.isArray(presets[channel]) ? presets[channel].filter((name) => typeof name === 'string') : [];
            const current = chosen && typeof chosen[channel] === 'string' ? chosen[channel] : null;
            const none = htmlElement('option', '', names.length === 0 ? 'No presets' : 'No preset');
            none.value = '';
            none.disabled = true;
            strip.presets.replaceChildren(none);

            for (const name of names) {
                const option = htmlElement('option', '', name);
                option.value = name;
                strip.presets.appendChild(option);
            }

            strip.presets.value = current !== null && names.includes(current) ? current : '';
        }
    }

    //==============================================================================
    function setConnected(connected) {
        session.connected = connected;
        panel.classList.toggle('is-offline', !connected);
        panel.setAttribute('aria-disabled', connected ? 'false' : 'true');

        for (const control of panel.querySelectorAll('[role="slider"], [role="switch"], [role="radio"]'))
            control.setAttribute('aria-disabled', connected ? 'false' : 'true');

        for (const control of panel.querySelectorAll('select, .preset-step'))
            control.disabled = !connected;

        if (connected) {
            banner.dataset.connection = 'open';
            banner.textContent = '';
        } else if (session.everConnected) {
            banner.dataset.connection = 'lost';
            banner.textContent = 'Connection lost, reconnecting…';
        } else {
            banner.dataset.connection = 'connecting';
            banner.textContent = 'Connecting…';
        }
    }

    function goToPairing() {
        window.location.replace('/pair.html');
    }

    /** Whether the server still knows this browser: it sends one it does not to the pairing page. */
    function checkPairingThenRetry() {
        fetch('/', { cache: 'no-store', credentials: 'same-origin' })
            .then((response) => {
                const path = new URL(response.url, window.location.href).pathname;

                if (response.status === 401 || response.status === 403 || path === '/pair.html')
                    goToPairing();
                else
                    retryLater();
            })
            .catch(retryLater);
    }

    function retryLater() {
        clearTimeout(session.retryTimer);
        session.retryTimer = setTimeout(connect, session.retryMs);
        session.retryMs = Math.min(lastRetryMs, session.retryMs * 2);
    }

    const handlers = {
        hello(message) {
            build(message);
            session.everConnected = true;
            session.retryMs = firstRetryMs;
            setConnected(true);
        },
        values(message) {
            showValues(message.values);
        },
        status(message) {
            showStatus(message.status);
        },
        sync(message) {
            showSync(message.on);
        },
        presets(message) {
            showPresets(message.presets, message.preset);
        },
    };

    function connect() {
        const scheme = window.location.protocol === 'https:' ? 'wss://' : 'ws://';
        const socket = new WebSocket(scheme + window.location.host + '/ws');
        session.socket = socket;

        socket.addEventListener('message', (event) => {
            if (session.socket !== socket)
                return;

            let message;

            try {
                message = JSON.parse(event.data);
            } catch (error) {
                console.warn('Not a message:', error);
                return;
            }

            if (message === null || typeof message !== 'object' || !Object.prototype.hasOwnProperty.call(handlers, message.type))
                return;

            // Until its hello, a connection's other news has nothing to apply to.
            if (session.connected || message.type === 'hello')
                handlers[message.type](message);
        });

        socket.addEventListener('close', (event) => {
            if (session.socket !== socket)
                return;

            session.socket = null;
            setConnected(false);

            if (event.code === 4001)
                goToPairing();
            else
                checkPairingThenRetry();
        });
    }

    //==============================================================================
    function wireUp() {
        makeToggle(syncButton, 'switch', null, () => {
            if (send({ type: 'sync', on: !session.sync }))
                showSync(!session.sync);
        });

        for (const [channel, strip] of Object.entries(strips)) {
            strip.presets.addEventListener('change', () => {
                if (strip.presets.value !== '')
                    send({ type: 'preset', channel, name: strip.presets.value });
            });

            for (const button of strip.canvas.parentElement.querySelectorAll('.preset-step'))
                button.addEventListener('click', () => send({ type: 'preset', channel, move: Number(button.dataset.move) }));
        }

        for (const button of panel.querySelectorAll('[data-show]'))
            button.addEventListener('click', () => {
                panel.dataset.shown = button.dataset.show;

                for (const other of panel.querySelectorAll('[data-show]'))
                    other.setAttribute('aria-pressed', other === button ? 'true' : 'false');
            });
    }

    drawStrips();
    wireUp();
    setConnected(false);
    connect();
})();
