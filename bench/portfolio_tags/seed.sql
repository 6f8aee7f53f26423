-- The tag register for the suggestion benchmark: :tags names (psql -v tags=N) made of a
-- category or a plain word and a number, such as "nature:forest-17" or "smile-203", so that a
-- two-letter prefix matches a few hundred of them. Repeatable: no random choice.
WITH words AS (
  SELECT ARRAY['color:red', 'color:green', 'nature:forest', 'nature:ocean', 'style:portrait',
               'event:wedding', 'sunset', 'smile', 'family', 'couple', 'outdoor', 'indoor',
               'bride', 'groom', 'flowers', 'cake', 'dance', 'laugh', 'hands', 'rings', 'dress',
               'suit', 'kids', 'dog', 'cat', 'beach', 'city', 'night', 'light', 'shadow']
           AS list
)
INSERT INTO tags (name)
SELECT list[1 + i % array_length(list, 1)] || '-' || (i / array_length(list, 1))
FROM words, generate_series(0, :tags - 1) AS i;
ANALYZE tags;
