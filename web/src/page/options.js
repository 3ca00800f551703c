// The optional mods in the settings drawer: one row per option with an on/off switch.

const SWITCH_CHOICES = [
  { label: 'An', enabled: true },
  { label: 'Aus', enabled: false },
];

// The option id of each switch group, kept beside the document rather than written into it.
const optionIdOfGroup = new WeakMap();

function newSwitchButton(document, option, choice, onChoose) {
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = choice.label;
  button.setAttribute('aria-pressed', String(option.enabled === choice.enabled));
  button.addEventListener('click', () => onChoose(option.id, choice.enabled));
  return button;
}

function optionRow(document, option, onChoose) {
  const row = document.createElement('li');
  const name = document.createElement('b');
  name.textContent = option.name;
  const group = document.createElement('div');
  group.className = 'segmented';
  group.setAttribute('role', 'group');
  group.setAttribute('aria-label', option.name);
  optionIdOfGroup.set(group, option.id);
  for (const choice of SWITCH_CHOICES) group.append(newSwitchButton(document, option, choice, onChoose));
  row.append(name, group);
  if (option.description) {
    const description = document.createElement('p');
    description.textContent = option.description;
    row.append(description);
  }
  return row;
}

// The buttons never flip their own aria-pressed: the rows are rebuilt from the next result.
export function renderOptions(ui, options, onChoose) {
  const document = ui.options.ownerDocument;
  ui.options.replaceChildren(...options.map((option) => optionRow(document, option, onChoose)));
  ui.optionsEmpty.hidden = options.length > 0;
}

// The button of an option's switch that stands for `enabled`, or null when the list has no such
// option.
export function switchButton(ui, id, enabled) {
  const index = SWITCH_CHOICES.findIndex((choice) => choice.enabled === enabled);
  for (const group of ui.options.querySelectorAll('.segmented')) {
    if (optionIdOfGroup.get(group) === id) return group.querySelectorAll('button')[index] ?? null;
  }
  return null;
}

export function setOptionSwitchesDisabled(ui, disabled) {
  for (const button of ui.options.querySelectorAll('button')) button.disabled = disabled;
}
