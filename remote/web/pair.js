// The pairing page: asks the server to pair this browser under a name, shows the code the user
// approves on the computer, and waits for the answer. It never learns anything about the unit.
'use strict';

(function () {
    const pollMs = 1000;

    const page = document.querySelector('.pairing');
    const form = page.querySelector('form.ask');
    const nameField = form.elements.device;
    const askButton = form.querySelector('button[type="submit"]');
    const askOutcome = form.querySelector('.outcome');
    const codeSection = page.querySelector('section.code');
    const codeText = page.querySelector('[data-pairing-code]');
    const waiting = page.querySelector('.waiting');
    const ended = page.querySelector('section.ended');
    const endedText = ended.querySelector('.outcome');

    let pollTimer = 0;

    function showLogo() {
        // The title picture's logo: the part of its canvas that holds the bars and the name.
        const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
        svg.setAttribute('class', 'picture');
        svg.setAttribute('viewBox', '209.53 8 168.93 60');
        const image = document.createElementNS('http://www.w3.org/2000/svg', 'image');
        image.setAttribute('href', '/pictures/title.svg');
        image.setAttribute('width', '1190.5512');
        image.setAttribute('height', '678.4274');
        svg.appendChild(image);
        page.querySelector('.logo').appendChild(svg);
    }

    function show(section) {
        form.hidden = section !== form;
        codeSection.hidden = section !== codeSection;
        ended.hidden = section !== ended;
    }

    function startAgain() {
        clearTimeout(pollTimer);
        askOutcome.hidden = true;
        askButton.disabled = false;
        show(form);
        nameField.focus();
    }

    function end(text) {
        clearTimeout(pollTimer);
        endedText.textContent = text;
        show(ended);
        ended.querySelector('button').focus();
    }

    function poll(request) {
        fetch('/pair/status?request=' + encodeURIComponent(request), { cache: 'no-store', credentials: 'same-origin' })
            .then((response) => {
                if (!response.ok)
                    throw new Error('HTTP ' + response.status);

                return response.json();
            })
            .then((answer) => {
                const state = answer && answer.state;

                if (state === 'approved') {
                    // The answer carried the cookie; the panel is ours now.
                    window.location.replace('/');
                } else if (state === 'denied') {
                    end('The computer turned this device down.');
                } else if (state === 'expired') {
                    end('The code expired before it was approved.');
                } else {
                    waiting.textContent = 'Waiting for approval…';
                    pollTimer = setTimeout(() => poll(request), pollMs);
                }
            })
            .catch(() => {
                waiting.textContent = 'Cannot reach the computer; still trying…';
                pollTimer = setTimeout(() => poll(request), pollMs);
            });
    }

    form.addEventListener('submit', (event) => {
        event.preventDefault();
        const name = nameField.value.trim();

        if (name === '') {
            askOutcome.textContent = 'Give this device a name first.';
            askOutcome.hidden = false;
            nameField.focus();
            return;
        }

        askButton.disabled = true;
        askOutcome.hidden = true;

        fetch('/pair', {
            method: 'POST',
            headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
            body: new URLSearchParams({ device: name }).toString(),
            cache: 'no-store',
            credentials: 'same-origin',
        })
            .then((response) => {
                if (!response.ok)
                    throw new Error(response.status === 429 ? 'Too many requests to pair; wait a minute and try again.'
                                                            : 'Pairing could not start (HTTP ' + response.status + ').');

                return response.json();
            })
            .then((answer) => {
                if (!answer || typeof answer.request !== 'string' || !/^\d{6}$/.test(answer.code))
                    throw new Error('The computer gave an answer this page does not understand.');

                codeText.textContent = answer.code;
                waiting.textContent = 'Waiting for approval…';
                show(codeSection);
                pollTimer = setTimeout(() => poll(answer.request), pollMs);
            })
            .catch((error) => {
                askOutcome.textContent = error instanceof TypeError ? 'Cannot reach the computer.' : error.message;
                askOutcome.hidden = false;
                askButton.disabled = false;
            });
    });

    ended.querySelector('button').addEventListener('click', startAgain);

    showLogo();
    show(form);
})();
